#pragma once

#include <QByteArray>

// The page at /, for a phone first: its HTML, its style sheet and its
// script, each at a fixed address of its own (the page allows no inline
// script). The script asks /status every two seconds and the frame when
// there is a new one; its buttons POST to /start, /stop and /snap.
QByteArray pageHtml();
QByteArray pageCss();
QByteArray pageScript();

// The header that a request to start, stop or snap must carry: a page of
// another site cannot send it without asking first, which this server
// never allows.
inline constexpr char requestHeader[] = "X-Zemrak-Request";
