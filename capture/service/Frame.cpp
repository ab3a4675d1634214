#include "capture/service/Frame.h"

Frame::Frame(AVFramePtr picture, qint64 takenMsSinceEpoch)
    : m_picture(picture.release(), [](const AVFrame *p) {
          auto *owned = const_cast<AVFrame *>(p);
          av_frame_free(&owned);
      }),
      m_takenMs(takenMsSinceEpoch)
{
}
