#pragma once

#include <csetjmp>
#include <cstdio> // jpeglib.h needs FILE
#include <jpeglib.h>

// libjpeg reports errors by calling error_exit, which must not return:
// jumpOut() jumps back to the setjmp before the libjpeg call that failed,
// with libjpeg's own text for the error in message.
struct JpegErrorJump {
    jpeg_error_mgr manager;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];

    // Makes manager libjpeg's standard one that jumps out here instead of
    // ending the program; for a compress or decompress struct's err.
    jpeg_error_mgr *use()
    {
        jpeg_std_error(&manager);
        manager.error_exit = jumpOut;
        return &manager;
    }

    [[noreturn]] static void jumpOut(j_common_ptr info)
    {
        auto *errors = reinterpret_cast<JpegErrorJump *>(info->err);
        info->err->format_message(info, errors->message);
        std::longjmp(errors->jump, 1);
    }
};
