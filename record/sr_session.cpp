/*
 * Packs a capture into a sigrok session archive. captureSession sorts the samples into a list of
 * volts per channel, srMetadata describes them, and srBytes writes both into a zip held in memory
 * and returns its bytes. A channel's place in the session sets its number in the metadata and in
 * its entry's name, so both must count alike. srBytes answers a failure with an empty string and a
 * reason in error.
 */
#include "sr_session.h"

#include <zip.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>

namespace zelvo::record {

SrSession captureSession(const std::vector<Sample>& samples, Channel channel, int timeBase) {
    SrSession session;
    session.samplerate = captureSamplerate(timeBase);
    if (channel != Channel::A0A1) {
        SrChannel only{channel == Channel::A1 ? "A1" : "A0", {}};
        for (const Sample& sample : samples)
            only.volts.push_back(float(sample.volts));
        session.channels.push_back(std::move(only));
        return session;
    }
    session.channels = {{"A0", {}}, {"A1", {}}};
    std::optional<float> a0, a1;
    // A row needs both channels but samples come one at a time, so the other channel's latest
    // value is repeated: A0=1, A1=2, A0=3 gives (1, 2) and (3, 2). Nothing is added before both
    // have a value, which keeps the lists equally long.
    for (const Sample& sample : samples) {
        (std::strcmp(sample.channel, "A0") == 0 ? a0 : a1) = float(sample.volts);
        if (!a0 || !a1) continue;
        session.channels[0].volts.push_back(*a0);
        session.channels[1].volts.push_back(*a1);
    }
    return session;
}

std::string srMetadata(const SrSession& session) {
    // The version of the reader whose format this is.
    std::string text = "[global]\nsigrok version=0.5.2\n\n[device 1]\n";
    text += "samplerate=" + std::to_string(session.samplerate) + "\n";
    text += "total analog=" + std::to_string(session.channels.size()) + "\n";
    for (std::size_t k = 0; k < session.channels.size(); ++k)
        text += "analog" + std::to_string(k + 1) + "=" + session.channels[k].name + "\n";
    return text;
}

namespace {

std::string littleEndian(const std::vector<float>& values) {
    std::string bytes;
    bytes.reserve(values.size() * 4);
    for (const float value : values) {
        std::uint32_t bits;
        std::memcpy(&bits, &value, sizeof bits);
        // Shifting out the lowest byte first gives the same order on every machine: 1.0 is
        // 0x3F800000 and becomes 00 00 80 3F.
        for (int shift = 0; shift < 32; shift += 8)
            bytes += char((bits >> shift) & 0xFF);
    }
    return bytes;
}

std::string zipError(zip_error_t* error) {
    return std::string("zip: ") + zip_error_strerror(error);
}

} // namespace

std::string srBytes(const SrSession& session, std::string& error) {
    // The archive is made in memory, so where it goes is the caller's choice.
    zip_error_t zipErr;
    zip_error_init(&zipErr);
    zip_source_t* buffer = zip_source_buffer_create(nullptr, 0, 0, &zipErr);
    if (!buffer) {
        error = zipError(&zipErr);
        zip_error_fini(&zipErr);
        return {};
    }
    zip_t* archive = zip_open_from_source(buffer, ZIP_TRUNCATE, &zipErr);
    if (!archive) {
        error = zipError(&zipErr);
        zip_error_fini(&zipErr);
        // The archive takes the source over only when opening succeeds, so here it still has to be
        // freed.
        zip_source_free(buffer);
        return {};
    }
    zip_error_fini(&zipErr);
    zip_source_keep(buffer); // outlives zip_close, which writes into it

    // Filled before any source points into it, as a growing vector could move the strings.
    std::vector<std::pair<std::string, std::string>> entries{{"version", "2"},
                                                             {"metadata", srMetadata(session)}};
    for (std::size_t k = 0; k < session.channels.size(); ++k)
        entries.emplace_back("analog-1-" + std::to_string(k + 1) + "-1",
                             littleEndian(session.channels[k].volts));
    bool ok = true;
    for (auto& [name, data] : entries) {
        // libzip reads the data at zip_close; the strings live until then.
        zip_source_t* source = zip_source_buffer(archive, data.data(), data.size(), 0);
        if (!source || zip_file_add(archive, name.c_str(), source, ZIP_FL_ENC_UTF_8) < 0) {
            // zip_file_add takes the source over only on success.
            if (source) zip_source_free(source);
            ok = false;
            break;
        }
    }
    if (!ok || zip_close(archive) < 0) {
        // A failed zip_close leaves the archive open, so its message is read before the discard
        // that frees it. The reference kept above is freed separately.
        error = std::string("zip: ") + zip_strerror(archive);
        zip_discard(archive);
        zip_source_free(buffer);
        return {};
    }

    std::string bytes;
    zip_stat_t stat;
    if (zip_source_stat(buffer, &stat) == 0 && zip_source_open(buffer) == 0) {
        bytes.resize(std::size_t(stat.size));
        const zip_int64_t got = zip_source_read(buffer, bytes.data(), stat.size);
        zip_source_close(buffer);
        if (got != zip_int64_t(stat.size)) bytes.clear();
    }
    // A finished archive is never empty, so no bytes means that reading it back failed or fell
    // short.
    if (bytes.empty()) error = zipError(zip_source_error(buffer));
    zip_source_free(buffer);
    return bytes;
}

} // namespace zelvo::record
