#include "bench/FirstPicture.h"

#include <cstdlib>
#include <poll.h>
#include <xcb/damage.h>
#include <xcb/xcb.h>

std::unique_ptr<FirstPictureWatch> FirstPictureWatch::start(const QString &display, QString *why)
{
    xcb_connection_t *connection = xcb_connect(display.toLatin1().constData(), nullptr);
    if (xcb_connection_has_error(connection)) {
        xcb_disconnect(connection);
        *why = QStringLiteral("cannot reach the X server");
        return nullptr;
    }
    std::unique_ptr<FirstPictureWatch> watch(new FirstPictureWatch(connection));
    const xcb_query_extension_reply_t *damage = xcb_get_extension_data(connection, &xcb_damage_id);
    if (!damage || !damage->present) {
        *why = QStringLiteral("the X server has no DAMAGE extension");
        return nullptr;
    }
    watch->m_damageEvent = damage->first_event;
    free(xcb_damage_query_version_reply(
        connection, xcb_damage_query_version(connection, XCB_DAMAGE_MAJOR_VERSION, XCB_DAMAGE_MINOR_VERSION), nullptr));
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
    const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    xcb_generic_error_t *error =
        xcb_request_check(connection, xcb_change_window_attributes_checked(connection, root, XCB_CW_EVENT_MASK, &mask));
    if (error) {
        free(error);
        *why = QStringLiteral("cannot watch the root window");
        return nullptr;
    }
    return watch;
}

FirstPictureWatch::~FirstPictureWatch() { xcb_disconnect(m_connection); }

std::optional<std::chrono::steady_clock::time_point> FirstPictureWatch::wait(std::chrono::milliseconds timeout)
{
    using Clock = std::chrono::steady_clock;
    const auto until = Clock::now() + timeout;
    for (;;) {
        while (xcb_generic_event_t *event = xcb_poll_for_event(m_connection)) {
            const auto now = Clock::now();
            const uint8_t type = event->response_type & 0x7f;
            if (type == XCB_CREATE_NOTIFY) {
                const auto *created = reinterpret_cast<const xcb_create_notify_event_t *>(event);
                xcb_damage_create(m_connection, xcb_generate_id(m_connection), created->window,
                                  XCB_DAMAGE_REPORT_LEVEL_NON_EMPTY);
                xcb_flush(m_connection);
            }
            free(event);
            if (type == m_damageEvent + XCB_DAMAGE_NOTIFY)
                return now;
        }
        if (xcb_connection_has_error(m_connection))
            return std::nullopt;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
        if (left <= 0)
            return std::nullopt;
        pollfd ready{xcb_get_file_descriptor(m_connection), POLLIN, 0};
        poll(&ready, 1, int(std::min<long long>(left, 100)));
    }
}
