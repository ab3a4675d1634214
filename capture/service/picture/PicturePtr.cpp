/*
 * Frees pictures through the loaded libavutil when their owner goes.
 */
#include "capture/service/picture/PicturePtr.h"

#include "capture/service/picture/Avutil.h"

void AVFrameDeleter::operator()(AVFrame *frame) const { avutil().frameFree(&frame); }
