#pragma once

#include "measurements.h"

#include <string>
#include <vector>

// Captures as sigrok sessions (version 2), the files PulseView opens: a zip
// of "version", a "metadata" key file and one little-endian float32 entry
// per analog channel.
namespace zelvo::record {

struct SrChannel {
    std::string name;
    std::vector<float> volts;
};

struct SrSession {
    long long samplerate = 0; // whole hertz, shared by every channel
    std::vector<SrChannel> channels;
};

// One sample per 16 us x time base.
inline long long captureSamplerate(int timeBase) {
    return 62500 / timeBase;
}

// A capture as a session at the capture's sample rate. A0A1 converts the two
// by turns, so each channel holds its last conversion for the sample between;
// the session starts at the first A1 sample, where both have one, two sample
// times after the capture's first byte.
SrSession captureSession(const std::vector<Sample>& samples, Channel channel, int timeBase);

std::string srMetadata(const SrSession& session);

// The session as the bytes of its zip archive, made by libzip; empty with the
// reason in error when libzip fails.
std::string srBytes(const SrSession& session, std::string& error);

} // namespace zelvo::record
