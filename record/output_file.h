#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <functional>
#include <optional>
#include <string>

namespace zelvo::record {

// Where the records go, chosen and opened before anything is measured.
// - Standard output, a device or a FIFO is written straight, never renamed
//   over. Its writes wait in poll with the stop signals let in, so a stalled
//   reader holds the recorder only until one comes. A FIFO without a reader
//   is waited for the same way.
// - A regular or missing file is written to a fresh file in its folder, which
//   takes the name once the first record is in: a run that measures nothing
//   leaves an earlier file as it was. The fresh file is made with the umask;
//   one that replaces a file keeps that file's permissions.
// - With append, a regular or missing file is added to in place.
// - A symbolic link in a sticky folder that all may write to is refused:
//   anyone may have put it there, pointing at a file of yours.
// A write that fails cuts a regular file back to its last complete record.
class OutputFile {
  public:
    using Notice = std::function<void(const std::string&)>;
    explicit OutputFile(Notice notice) : notice_(std::move(notice)) {}
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // No path: standard output. False, with error() set, when the path cannot
    // be written; false with stopped() when a stop signal ended the wait for a
    // FIFO's reader.
    bool open(const std::optional<std::string>& path, bool append);

    // One complete record, or a whole picture: in a regular file all of it or,
    // when the write fails, none of it.
    bool write(const std::string& text);
    // Gives a fresh file its name; once that is done, a later call does nothing.
    bool commit();
    // Ends the output. A fresh file not yet named takes its name only when the
    // run went well and no file had that name.
    bool close(bool success);

    // The file held nothing before this run, so a CSV header belongs first.
    bool empty() const { return startSize_ == 0; }
    bool ok() const { return error_.empty() && !stopped_ && !readerGone_; }
    bool readerGone() const { return readerGone_; }
    bool stopped() const { return stopped_; }
    const std::string& error() const { return error_; }

  private:
    enum class Kind { Stream, Fresh, Append };
    bool fail(const std::string& why);
    bool failErrno(int error);
    void useDescriptor(int fd);
    bool openStream(const std::string& path);
    bool openFresh(const std::string& path, const struct stat* existing);
    bool openAppend(const std::string& path, bool followLink);
    bool writeStream(const std::string& text);
    bool writeFile(const std::string& text);
    void cutBack();

    Notice notice_;
    Kind kind_ = Kind::Stream;
    int fd_ = -1;
    bool ownFd_ = false;
    bool regular_ = false; // the descriptor is a regular file (also a redirected standard output)
    std::string name_;      // as the user gave it
    std::string finalPath_; // where a fresh file goes
    std::string freshPath_;
    bool committed_ = false;
    bool replaces_ = false; // a file had the name when the run began
    off_t startSize_ = 0;
    off_t complete_ = 0; // the end of the last complete record
    bool stopped_ = false;
    bool readerGone_ = false;
    std::string error_;
};

} // namespace zelvo::record
