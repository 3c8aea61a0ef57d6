// The synchronous blit stream. Converters make one, but all their jobs run on the asynchronous
// stream, so it offers nothing beyond being made (which the blit record notes).
#pragma once

class PxBlitStream {
public:
    PxBlitStream();
    PxBlitStream(const PxBlitStream&) = delete;
    PxBlitStream& operator=(const PxBlitStream&) = delete;
};
