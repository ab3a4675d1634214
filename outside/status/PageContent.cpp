/*
 * Holds the status page as three string literals built into the program: markup, style and script.
 * The markup loads the other two from /page.css and /page.js. Style and script both find elements
 * by the ids set in the markup, so an id renamed in one must be renamed in all. Once loaded, the
 * script keeps the page current by itself and the markup is not fetched again.
 */
#include "outside/status/PageContent.h"

QByteArray pageHtml()
{
    // The dashes and "Not reached yet" are what shows until the first answer from /status arrives.
    // The script is deferred, so it runs after the body is parsed and finds its elements and
    // buttons. The image starts without a src, which the style takes as the sign that there is no
    // frame.
    return R"(<!doctype html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>Zemrak</title>
<link rel="stylesheet" href="/page.css">
<script src="/page.js" defer></script>
</head>
<body>
<header><h1>Zemrak</h1><span id="run">&hellip;</span></header>
<main>
<div id="picture"><img id="frame" alt="The latest frame"><p id="noframe">No frame yet</p></div>
<p id="alert" hidden></p>
<p id="waiting" hidden></p>
<div id="buttons">
<button id="start" type="button">Start</button>
<button id="stop" type="button">Stop</button>
<button id="snap" type="button">Snap</button>
</div>
<dl>
<dt>Frames stored</dt><dd id="stored">&ndash;</dd>
<dt>File</dt><dd id="file">&ndash;</dd>
<dt>Size</dt><dd id="size">&ndash;</dd>
<dt>Disk left</dt><dd id="disk">&ndash;</dd>
<dt>Next frame</dt><dd id="next">&ndash;</dd>
<dt>Camera</dt><dd id="camera">&ndash;</dd>
</dl>
<h2>Notices</h2>
<ul id="notices"><li class="none">None</li></ul>
</main>
<footer id="seen">Not reached yet</footer>
</body>
</html>
)";
}

QByteArray pageCss()
{
    // The text for a missing frame is hidden by a sibling selector, so it must stay directly after
    // the image in the markup. The picture box keeps a 4:3 shape with or without a frame, and a
    // frame of another shape is fitted inside uncropped. The alert and waiting rules set no
    // display, since that would override the hidden attribute the script switches.
    return R"(:root { color-scheme: light dark; --accent: #1f6feb; --warn: #b42318; }
* { box-sizing: border-box; }
body { margin: 0; font: 16px/1.4 system-ui, sans-serif; }
header { display: flex; align-items: baseline; justify-content: space-between; gap: 1em;
         padding: 0.6em 1em; background: #222; color: #eee; }
h1 { margin: 0; font-size: 1.2em; }
main { max-width: 40em; margin: 0 auto; padding: 0.6em 1em; }
#picture { position: relative; background: #111; aspect-ratio: 4 / 3; display: flex;
           align-items: center; justify-content: center; }
#frame { display: block; width: 100%; height: 100%; object-fit: contain; }
#frame:not([src]) { display: none; }
#noframe { color: #aaa; margin: 0; }
#frame[src] + #noframe { display: none; }
#alert { margin: 0.6em 0 0; padding: 0.5em 0.7em; background: var(--warn); color: #fff; border-radius: 4px; }
#waiting { margin: 0.6em 0 0; padding: 0.5em 0.7em; background: #555; color: #fff; border-radius: 4px; }
#buttons { display: flex; gap: 0.6em; margin: 0.8em 0; }
button { flex: 1; font: inherit; font-weight: 600; padding: 0.8em 0; border: 0; border-radius: 6px;
         background: var(--accent); color: #fff; }
button:disabled { opacity: 0.4; }
#stop { background: var(--warn); }
dl { display: grid; grid-template-columns: auto 1fr; gap: 0.3em 1em; margin: 0; }
dt { color: #888; }
dd { margin: 0; overflow-wrap: anywhere; }
h2 { font-size: 1em; margin: 1em 0 0.3em; }
ul { margin: 0; padding-left: 1.2em; }
li.none { list-style: none; margin-left: -1.2em; color: #888; }
.time { color: #888; margin-right: 0.4em; }
footer { max-width: 40em; margin: 0 auto; padding: 0.6em 1em 1.2em; color: #888; font-size: 0.85em; }
)";
}

// Each refresh fetches /status and redraws everything from that one answer; the only thing kept
// between refreshes is the serial of the last frame asked for. A button posts its request and then
// refreshes whether or not the post got through, so the page shows the state the program reports,
// not the one hoped for.
QByteArray pageScript()
{
    return R"('use strict';
const $ = (id) => document.getElementById(id);
let shownFrame = 0;

function runText(s) {
  if (s.run === 'time-lapse') return 'Time lapse, every ' + s.interval + ' s';
  if (s.run === 'single-frame') return 'Single frames';
  return 'Stopped';
}

function cameraText(s) {
  const states = {none: 'none', streaming: 'streaming', resting: 'resting between frames', lost: 'lost'};
  return (s.camera ? s.camera + ', ' : '') + (states[s.cameraState] || s.cameraState);
}

function show(s) {
  document.body.dataset.run = s.run;
  $('run').textContent = runText(s);
  $('stored').textContent = s.framesStored + ' of ' + s.framesAsked + ' asked';
  $('file').textContent = s.file || '\u2013';
  $('size').textContent = s.file ? s.fileSize : '\u2013';
  $('disk').textContent = s.diskLeft === null ? '\u2013'
      : s.diskLeftText + (s.lasts === null ? '' : ', lasts ' + s.lastsText);
  $('next').textContent = s.nextFrameText || '\u2013';
  $('camera').textContent = cameraText(s);
  $('alert').hidden = !s.notRecording;
  $('alert').textContent = s.notRecording;
  $('waiting').hidden = !s.waiting;
  $('waiting').textContent = s.waiting;
  $('start').disabled = s.run !== 'idle';
  $('stop').disabled = s.run === 'idle';
  const list = $('notices');
  list.replaceChildren();
  for (const n of s.notices.slice().reverse()) {
    const item = document.createElement('li');
    const time = document.createElement('span');
    time.className = 'time';
    time.textContent = n.time;
    // An event with no words of its own is said by its name.
    const said = n.event.replace(/-/g, ' ');
    item.append(time, n.message || said.charAt(0).toUpperCase() + said.slice(1));
    list.append(item);
  }
  if (!s.notices.length) {
    const none = document.createElement('li');
    none.className = 'none';
    none.textContent = 'None';
    list.append(none);
  }
  if (s.frame && s.frame !== shownFrame) {
    const next = new Image();
    next.onload = () => {
      $('frame').src = next.src;
      $('frame').dataset.serial = s.frame;
    };
    next.src = '/frame.jpg?' + s.frame;
    shownFrame = s.frame;
  }
  $('seen').textContent = 'As of ' + new Date().toTimeString().slice(0, 8);
}

async function refresh() {
  try {
    const answer = await fetch('/status', {cache: 'no-store'});
    if (answer.ok) show(await answer.json());
    else $('seen').textContent = 'The program answers ' + answer.status;
  } catch (e) {
    $('seen').textContent = 'The program does not answer';
  }
}

async function ask(what) {
  try {
    await fetch('/' + what, {method: 'POST', headers: {'X-Zemrak-Request': '1'}});
  } catch (e) {
  }
  refresh();
}

for (const what of ['start', 'stop', 'snap'])
  $(what).addEventListener('click', () => ask(what));
refresh();
setInterval(refresh, 2000);
)";
}
