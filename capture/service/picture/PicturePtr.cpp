#include "capture/service/picture/PicturePtr.h"

extern "C" {
#include <libavutil/frame.h>
}

void AVFrameDeleter::operator()(AVFrame *frame) const { av_frame_free(&frame); }
