// The format-conversion stream. Only a decoder side would run jobs on it; an encoder's converter
// makes one (which the blit record notes) and calls nothing else.
#pragma once

class CvtStream {
public:
    CvtStream();
    CvtStream(const CvtStream&) = delete;
    CvtStream& operator=(const CvtStream&) = delete;
};
