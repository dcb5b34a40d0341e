// Where the salvage and the engine report progress. A null sink means nobody listens; the work
// runs the same. Each call returns only after the receiver has applied the value.
#pragma once

class ProgressSink {
public:
    virtual ~ProgressSink() = default;
    virtual void SetRange(int minimum, int maximum) = 0;
    virtual void SetPos(int position) = 0;
};

// Helpers so callers never test for null themselves.
inline void SendProgressRange(ProgressSink* sink, int maximum)
{
    if (sink) sink->SetRange(0, maximum);
}
inline void SendProgressPos(ProgressSink* sink, int position)
{
    if (sink) sink->SetPos(position);
}
