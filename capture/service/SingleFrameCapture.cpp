#include "capture/service/SingleFrameCapture.h"

SingleFrameCapture::SingleFrameCapture(QString path, EncoderSettings settings, ErrorListener onError)
    : m_path(std::move(path)), m_settings(settings), m_onError(std::move(onError)), m_writer([this] { write(); })
{
}

SingleFrameCapture::~SingleFrameCapture() { close(); }

void SingleFrameCapture::addFrame(Frame frame) { submit({std::move(frame), false}); }

void SingleFrameCapture::forceKeyFrame() { submit({Frame(), true}); }

void SingleFrameCapture::submit(Job job)
{
    std::unique_lock lock(m_mutex);
    m_changed.wait(lock, [this] { return m_queue.size() < maxQueued; });
    m_queue.push_back(std::move(job));
    ++m_handedOver;
    m_changed.notify_all();
}

void SingleFrameCapture::drain()
{
    std::unique_lock lock(m_mutex);
    m_changed.wait(lock, [this] { return m_done == m_handedOver; });
}

bool SingleFrameCapture::close()
{
    if (!m_writer.joinable())
        return m_finished;
    {
        std::lock_guard lock(m_mutex);
        m_closing = true;
    }
    m_changed.notify_all();
    m_writer.join();
    return m_finished;
}

void SingleFrameCapture::report(const QString &text)
{
    if (m_onError)
        m_onError(text);
}

void SingleFrameCapture::write()
{
    QString error;
    m_file = CaptureFile::open(m_path, m_settings, &error);
    if (!m_file)
        report(QStringLiteral("Cannot create the capture file %1: %2").arg(m_path, error));

    std::unique_lock lock(m_mutex);
    for (;;) {
        const auto ready = [this] { return !m_queue.empty() || m_closing; };
        // Between frames, a checkpoint falls due by the clock.
        const std::optional<CaptureFile::Clock::time_point> due = m_file ? m_file->checkpointDue() : std::nullopt;
        if (due ? !m_changed.wait_until(lock, *due, ready) : (m_changed.wait(lock, ready), false)) {
            lock.unlock();
            m_file->checkpoint(nullptr); // a failure shows at the next frame, which tries again
            lock.lock();
            continue;
        }
        if (m_queue.empty())
            break; // closing, and everything is written
        const Job job = std::move(m_queue.front());
        m_queue.pop_front();
        m_changed.notify_all(); // room in the queue
        lock.unlock();
        run(job);
        lock.lock();
        ++m_done;
        m_changed.notify_all();
    }
    lock.unlock();

    if (m_file) {
        m_finished = m_file->close(&error);
        if (!m_finished)
            report(QStringLiteral("Cannot finish the capture file %1: %2").arg(m_path, error));
    }
}

void SingleFrameCapture::run(const Job &job)
{
    if (!m_file)
        return; // the file was never made: said once already
    if (job.keyFrame)
        m_file->forceKeyFrame();
    QString error;
    if (!job.frame.isNull() && !m_file->addFrame(job.frame, &error))
        report(QStringLiteral("Cannot add a frame to %1: %2").arg(m_path, error));
}
