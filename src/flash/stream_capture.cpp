#include "stream_capture.h"

StreamCapture::StreamCapture(std::shared_ptr<FlashEventQueue> sink, QString tag)
    : _sink(std::move(sink))
    , _tag(std::move(tag))
{
}

qsizetype StreamCapture::write(const QString& data)
{
    if (!data.isEmpty())
        _sink->put({_tag, data});
    return data.size();
}
