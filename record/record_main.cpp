// zelvo-record: the console's measurements, kept in files.
#include "check.h"
#include "figure.h"
#include "line_state.h"
#include "measurements.h"
#include "output_file.h"
#include "port_choice.h"
#include "port_holder.h"
#include "ports.h"
#include "protocol.h"
#include "record_options.h"
#include "record_text.h"
#include "set.h"
#include "settings.h"
#include "sr_session.h"
#include "stop_signals.h"
#include "tavrel_link.h"

#include <QGuiApplication>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>

using namespace zelvo;
using namespace zelvo::record;

namespace {

// The methods of Run hand these back unchanged and main exits with them. Statuses 1 and 1 overlap:
// a script that gets 1 from check cannot tell a faulty connection from an output that failed,
// except by the rows or by the message on stderr.
constexpr int statusOutput = 1;
constexpr int statusPort = 2;
constexpr int statusSilent = 3;
constexpr int statusFault = 1; // check: a connection does not hold
constexpr int statusCut = 4; // stopped part-way through something that has its end
constexpr int statusUsage = 64;

// Messages go to stderr because stdout may be carrying the records themselves. OutputFile is given
// this function too, so its notes have the same prefix.
void say(const std::string& message) {
    std::fprintf(stderr, "zelvo-record: %s\n", message.c_str());
    std::fflush(stderr);
}

// A file of its own, complete or absent (one capture of a series).
bool writeWhole(const std::string& path, const std::string& bytes, std::string& error) {
    // The chain stops at the first step that fails, so a commit is not tried after a failed write.
    // Waiting for a reader can be ended by a signal, which is not an error of the file, hence the
    // separate wording.
    OutputFile file([](const std::string& message) { say(message); });
    if (!file.open(path, false) || !file.write(bytes) || !file.commit() || !file.close(true)) {
        error = file.stopped() ? "stopped while waiting for a reader" : file.error();
        return false;
    }
    return true;
}

// One open line to the board and the verbs that use it: each verb takes the output from main and
// returns the exit status. main fills the members by position (options, port, tavrel, link,
// application), so a new member placed among them shifts the values. options and tavrel are
// references to objects in main, which have to outlive the Run.
struct Run {
    const RecordOptions& options;
    PortChoice port;
    TavrelLink& tavrel;
    WatchedLink link;

    // Both branches end in the same status; the difference is in the advice. The hang-up test
    // needs portDevice, which main sets after the port is open; when it is empty, the message is
    // the one about an unanswered query.
    int silent(const std::string& query) {
        if (portDevice && !deviceOpenHere(*portDevice)) {
            say("the line to the board on " + port.name + " hung up during " + query +
                ": the board was unplugged or reset, or the program behind the line ended.");
            return statusSilent;
        }
        say("the board on " + port.name + " did not answer " + query + " within " +
            std::to_string(options.timeoutMs) +
            " ms. Check that it is plugged in, powered and running its firmware, and that " +
            port.name + " (" + describeSource(port) + ") is its port.");
        return statusSilent;
    }

    // To be called once a write or commit has failed, as it does not check that one did. It
    // returns 0 for a reader that left, as with a pipe into head, so a caller must stop on the
    // failed write itself and not on a nonzero status.
    int outputFailed(const OutputFile& out) {
        // The reader has all it wanted, or a signal ended the wait for it.
        if (out.readerGone() || out.stopped()) return 0;
        say(out.error());
        return statusOutput;
    }

    // One record out; the first one in gives a fresh file its name.
    bool put(OutputFile& out, const std::string& text) {
        return out.write(text) && out.commit();
    }

    int info(OutputFile& out) {
        // Bytes left over from an earlier exchange would otherwise be read as the reply. The order
        // below matters as well: timedOut says something about this query only after readWord has
        // tried to read its reply.
        link.clearBuffer();
        protocol::send(link, protocol::readAnalog, 2);
        const double reading = protocol::readWord(link);
        const bool answered = !link.timedOut();
        const bool possible = possibleReading(reading);
        const std::string device = devicePath(port.name);
        std::string text;
        // Three outcomes are kept apart. No answer gives a null reading with an empty invalid
        // list; an answer in range gives the number; an answer out of range, such as 1500 where
        // the converter ends at 1023, gives null and names a2_reading as invalid. Such a board
        // still counts as answered, so the status is 0.
        if (options.format == Format::Jsonl) {
            text =
                "{\"port\":" + jsonString(port.name) + ",\"device\":" + jsonString(device) +
                ",\"source\":" + jsonString(describeSource(port)) +
                ",\"line\":\"1000000,N,8,1\",\"timeout_ms\":" + std::to_string(options.timeoutMs) +
                ",\"answered\":" + (answered ? "true" : "false") +
                ",\"a2_reading\":" + (answered && possible ? decimalText(reading) : "null") +
                ",\"invalid\":" + (answered && !possible ? "[\"a2_reading\"]" : "[]") + "}\n";
        } else {
            text =
                "port: " + port.name + " (" + describeSource(port) + ")\n" + "device: " + device +
                "\n" + "line: 1000000 baud, no parity, 8 data bits, 1 stop bit\n" + "board: " +
                (answered
                     ? "answered \"K\" 2 within " + std::to_string(options.timeoutMs) +
                           " ms (reading " +
                           (possible ? decimalText(reading)
                                     : "invalid: " + decimalText(reading) +
                                           ", beyond the converter's 1023") +
                           ")"
                     : "no answer to \"K\" 2 within " + std::to_string(options.timeoutMs) + " ms") +
                "\n";
        }
        if (!put(out, text)) return outputFailed(out);
        return answered ? 0 : statusSilent;
    }

    // All the settings are sent before anything is written, so an output failure reported here
    // does not mean that the board was left unchanged.
    int set(OutputFile& out) {
        std::string text;
        for (const std::string& assignment : options.assignments) {
            std::string error;
            const auto setting = parseSetting(assignment, options.edition, error);
            sendSetting(link, *setting);
            text += options.format == Format::Jsonl ? "{" + setting->json + "}\n"
                                                    : setting->text + "\n";
        }
        if (!put(out, text)) return outputFailed(out);
        // The board answers no setting; one reading shows it is there to take them.
        link.clearBuffer();
        // The value read does not matter, only that it came. It shows that the board is there, not
        // that each setting had its effect.
        protocol::send(link, protocol::readAnalog, 2);
        protocol::readWord(link);
        if (link.timedOut()) return silent("\"K\" 2 after the settings");
        return 0;
    }

    int check(OutputFile& out) {
        // The row callback has no way to end the check: a failed put is ignored there, and the
        // check runs on. The output's state is looked at once runCheck has returned, after the
        // timeout, since a silent board is the more important news.
        int rows = 0;
        std::vector<std::string> faults;
        const CheckEnd end = runCheck(
            link,
            [&](const CheckRow& row) {
                ++rows;
                if (!row.ok) faults.push_back(row.connection);
                put(out, options.format == Format::Jsonl ? checkRowJson(row) : checkRowText(row));
            },
            stop::waitFor);
        if (end == CheckEnd::TimedOut) return silent("a query of the check");
        if (!out.ok() && !out.stopped()) return outputFailed(out);
        if (end == CheckEnd::Stopped) {
            say("interrupted after " + std::to_string(rows) +
                " rows; the board is back at its power-on settings");
            return statusCut;
        }
        if (options.format != Format::Jsonl) {
            // The text ends with a verdict: with 2 faults in 12 rows it reads "2 of 12 rows FAULT:
            // " followed by the two connections, separated by a comma. Without faults the newline
            // is already in the string and the loop below does nothing. JSON Lines output gets no
            // such line, so each of its lines stays a row.
            std::string summary = faults.empty()
                                      ? "all " + std::to_string(rows) + " rows hold\n"
                                      : std::to_string(faults.size()) + " of " +
                                            std::to_string(rows) + " rows FAULT:";
            for (std::size_t i = 0; i < faults.size(); ++i)
                summary += (i ? ", " : " ") + faults[i] + (i + 1 == faults.size() ? "\n" : "");
            if (!put(out, summary)) return outputFailed(out);
        }
        return faults.empty() ? 0 : statusFault;
    }

    // What one record or capture came to.
    struct Attempt {
        // The kind decides what happens next, not the status: Failed with status 0 is an ordinary
        // result, when the reader of the output has left. The order of the members matters to the
        // places that build an Attempt in braces.
        enum Kind { Done, Unanswered, Failed } kind = Done;
        std::string query; // Unanswered: the query that got no reply
        int status = 0;    // Failed: how the run ends
    };

    // A board that went away is asked this often whether it is back.
    static constexpr double probeSeconds = 0.5;

    // Whether the board answers "K" 2 now. Only counting what has come, so
    // a line that has been silent is heard again on its first reply.
    bool boardAnswers() {
        link.reset();
        link.clearBuffer();
        protocol::send(link, protocol::readAnalog, 2);
        // The count goes up in steps of 5 ms and the buffer is looked at before the limit is. With
        // a timeout of 12 ms the looks come at 0, 5, 10 and 15, so a reply arriving in the last
        // step still counts.
        for (int waited = 0;; waited += 5) {
            if (link.inBuffer() >= 2) {
                // The two bytes of the reply are thrown away here; left in place, they would be
                // taken for the answer to the next record's first query.
                link.clearBuffer();
                return true;
            }
            if (waited >= options.timeoutMs) return false;
            link.delay(5);
        }
    }

    // Records due every --every seconds until --count, --duration or a
    // signal; measure(n) takes record n (from 1). With --keep-going a record
    // without an answer is a gap(n, time) row, and the board is asked every
    // half second whether it is back; each record due meanwhile is a gap too.
    int repeat(const char* unit, const std::function<Attempt(long long)>& measure,
               const std::function<int(long long, std::chrono::system_clock::time_point)>& gap) {
        // The progress line reads the duration whenever there is no count, so this relies on
        // series() being true only when one of the two is given.
        const bool progress = ::isatty(STDERR_FILENO) && options.series();
        using Clock = std::chrono::steady_clock;
        using Wall = std::chrono::system_clock;
        auto seconds = [](Clock::duration d) { return std::chrono::duration<double>(d).count(); };
        const Clock::time_point start = Clock::now();
        // The moment the next record is due. It moves on by a fixed step from the last due time
        // rather than from the end of the last record, so the time a measurement takes does not
        // add up to a drift.
        Clock::time_point next = start;
        const auto every = std::chrono::duration_cast<Clock::duration>(
            std::chrono::duration<double>(options.everySeconds));
        const auto probe = std::chrono::duration_cast<Clock::duration>(
            std::chrono::duration<double>(probeSeconds));
        // Gaps count as well as records: with --count 10 and three gaps, the run ends with seven
        // measured records. The number passed to measure and gap is this plus one.
        long long done = 0;
        bool away = false, interrupted = false;
        // Neither has a meaning until away is true; they are set together with it below.
        Clock::time_point awaySince, nextProbe;
        int status = 0;
        while (!options.count || done < *options.count) {
            // The due time is compared, not the clock. With a record every 2 seconds for 10
            // seconds, records are due at 0, 2, 4, 6 and 8, and the one due at 10 is left out.
            if (options.durationSeconds && seconds(next - start) >= *options.durationSeconds) break;
            if (away) {
                // While the board is away, the loop wakes for whichever comes first, the next
                // record due or the next probe. Say a record every 2 seconds is lost at second 10:
                // the probes come at about 10.5, 11 and 11.5 and write nothing, and the one at 12
                // writes a gap if the board is still silent.
                if (stop::waitFor(seconds(std::min(next, nextProbe) - Clock::now()))) {
                    interrupted = true;
                    break;
                }
                const bool due = Clock::now() >= next;
                if (!due && Clock::now() < nextProbe) continue;
                // Set before the board is asked, so the time spent waiting for its answer is part
                // of the half second and not added to it.
                nextProbe = Clock::now() + probe;
                if (!boardAnswers()) {
                    if (!due) continue;
                    if ((status = gap(done + 1, Wall::now())) != 0) break;
                    ++done;
                    // Gaps are spaced by at least the probe interval: with --every 0.1 the due
                    // time moves on by 0.5 seconds here, not by 0.1.
                    next += std::max(every, probe);
                    continue;
                }
                away = false;
                say("the board on " + port.name + " answers again, after " +
                    clockText(seconds(Clock::now() - awaySince)) + " away");
                // The schedule starts afresh from the board's return, and control falls through to
                // measure at once. The record keeps the number done + 1, so the numbering has no
                // hole beyond the gaps already written.
                next = Clock::now();
            } else if (stop::waitFor(seconds(next - Clock::now()))) {
                interrupted = true;
                break;
            }
            link.reset();
            const Attempt attempt = measure(done + 1);
            // Tested by kind, since a status of 0 here still has to end the run.
            if (attempt.kind == Attempt::Failed) {
                status = attempt.status;
                break;
            }
            if (attempt.kind == Attempt::Unanswered) {
                if (!options.keepGoing) {
                    status = silent(attempt.query);
                    break;
                }
                // The gap is written before away is set: if the row cannot be written, the loop
                // ends with that status and not with the message about a missing board. Otherwise
                // control goes on to count the gap and set the next due time, as for a record.
                if ((status = gap(done + 1, Wall::now())) != 0) break;
                away = true;
                awaySince = Clock::now();
                nextProbe = awaySince + probe;
                say("the board on " + port.name + " did not answer " + attempt.query +
                    "; waiting for it to come back");
            }
            ++done;
            if (progress) {
                const std::string line = options.count
                                             ? std::to_string(done) + " of " +
                                                   std::to_string(*options.count) + " " + unit
                                             : std::to_string(done) + " " + unit + ", " +
                                                   clockText(seconds(Clock::now() - start)) + " of " +
                                                   clockText(*options.durationSeconds);
                // The carriage return puts each state over the previous one. The newline after the
                // loop is what ends this line, so that later messages start on their own.
                std::fprintf(stderr, "\rzelvo-record: %s ", line.c_str());
                std::fflush(stderr);
            }
            // A late record is not made up for by a burst of them.
            next += every;
            // With a record every second: if the next is due at 1 and it is now 1.8, the due time
            // stays, the record is taken at once and the one after it is due at 2. If it is now
            // 3.5, the records missed are dropped and the schedule goes on from 3.5.
            if (next < Clock::now() - every) next = Clock::now();
        }
        if (progress) std::fputc('\n', stderr);
        if (interrupted && options.count && done < *options.count)
            say("stopped after " + std::to_string(done) + " of " + std::to_string(*options.count) +
                " " + unit + ", each of them complete");
        // Applies to a run that was interrupted as well as to one that reached its count or
        // duration: ending with the board away gives the silent status. An earlier failure keeps
        // its own status.
        if (away && status == 0) {
            say("ended while the board on " + port.name + " did not answer, " +
                clockText(seconds(Clock::now() - awaySince)) + " after its last answer");
            status = statusSilent;
        }
        return status;
    }

    int meters(OutputFile& out) {
        const bool csv = options.format == Format::Csv;
        // Appending to a file that already has rows must not put a second header among them. The
        // header is written without a commit of its own; it goes out with the first row that put
        // commits.
        if (csv && out.empty() && !out.write(meterCsvHeader())) return outputFailed(out);
        return repeat(
            "records",
            [&](long long) {
                Missing missing;
                const std::optional<MeterRecord> record =
                    readMeterRecord(link, options.edition, missing);
                // The query is passed on so that the message can name which of the record's
                // questions got no reply.
                if (!record) return Attempt{Attempt::Unanswered, missing.query};
                if (!put(out, csv ? meterCsvLine(*record) : meterJsonLine(*record)))
                    return Attempt{Attempt::Failed, {}, outputFailed(out)};
                return Attempt{};
            },
            [&](long long, std::chrono::system_clock::time_point time) {
                return put(out, csv ? meterGapCsvLine(time) : meterGapJsonLine(time))
                           ? 0
                           : outputFailed(out);
            });
    }

    int capture(OutputFile& out) {
        // Formats divide in two: rows share one output, which may hold a whole series, while a
        // session or a picture is a file in itself. A series of the latter leaves out unused and
        // writes numbered files.
        const bool series = options.series();
        const bool rows = !onePerCapture(options.format);
        const bool csv = options.format == Format::Csv;
        // The header goes out with the first rows: a board that never answers
        // leaves no file of a capture with none.
        bool headed = !csv;
        // Used for captured rows and for gap rows alike, so the header comes first even when a
        // series begins with a gap. JSON Lines starts out as headed and gets none.
        auto writeRows = [&](std::string text) {
            if (!headed) text = captureCsvHeader(series) + text;
            headed = true;
            return put(out, text);
        };
        const CaptureSettings settings{options.channel, options.timeBase, options.trigger,
                                       options.triggerLevel};
        auto measure = [&](long long index) {
            RecordingCanvas canvas;
            // The time is taken before the capture command is sent, so it marks the start of the
            // capture and not the arrival of its samples.
            const CaptureOfSeries of{index, std::chrono::system_clock::now()};
            // One capture yields two things: the samples, which feed the rows and the session
            // file, and the segments drawn on the canvas, which feed the picture.
            const auto samples = captureOnce(link, settings, canvas);
            if (!samples) return Attempt{Attempt::Unanswered, "the capture command"};
            if (rows) {
                // The rows of one capture are gathered and put in a single call, so a signal
                // between captures finds no half-written one.
                std::string text;
                for (const Sample& sample : *samples)
                    text += csv ? captureCsvLine(sample, series ? &of : nullptr)
                                : captureJsonLine(sample, series ? &of : nullptr);
                if (!writeRows(text)) return Attempt{Attempt::Failed, {}, outputFailed(out)};
                return Attempt{};
            }
            std::string bytes, error;
            if (options.format == Format::Sr)
                bytes = srBytes(captureSession(*samples, options.channel, options.timeBase), error);
            else
                bytes = pictureBytes(captureFigure(canvas.segments, options.timeBase,
                                                   options.channel == Channel::A0A1),
                                     error);
            // An empty result is the sign of failure, and error then holds the noun that completes
            // the message, such as "PNG picture".
            if (bytes.empty()) {
                say("cannot make the " + error);
                return Attempt{Attempt::Failed, {}, statusOutput};
            }
            if (!series) {
                if (put(out, bytes)) return Attempt{};
                return Attempt{Attempt::Failed, {}, outputFailed(out)};
            }
            if (!writeWhole(indexedName(*options.output, index), bytes, error)) {
                say("cannot write the capture: " + error);
                return Attempt{Attempt::Failed, {}, statusOutput};
            }
            return Attempt{};
        };
        if (!series) {
            // A single capture does not go through repeat: no schedule, no gap, no retry. For a
            // capture that succeeded, attempt.status is the default 0.
            const Attempt attempt = measure(1);
            return attempt.kind == Attempt::Unanswered ? silent(attempt.query) : attempt.status;
        }
        // Files of a series: a capture that did not come has no file.
        return repeat("captures", measure,
                      [&](long long index, std::chrono::system_clock::time_point time) {
                          // The number is used up all the same: when capture 3 gets no answer, the
                          // files go from 2 to 4.
                          if (!rows) return 0;
                          const CaptureOfSeries of{index, time};
                          return writeRows(csv ? captureGapCsvLine(of) : captureGapJsonLine(of))
                                     ? 0
                                     : outputFailed(out);
                      });
    }

    int curve(OutputFile& out) {
        RecordingCanvas canvas;
        const bool rows = options.format == Format::Csv || options.format == Format::Jsonl;
        if (options.format == Format::Csv && !out.write(curveCsvHeader())) return outputFailed(out);
        int kept = 0;
        const CurveEnd end = runCurve(
            link, canvas,
            [&](const CurveRow& row) {
                // The value returned tells the sweep whether to go on. For a picture nothing is
                // written yet, so the step is counted and the comparison comes out true.
                if (!rows) return ++kept > 0;
                const bool wrote = put(out, options.format == Format::Csv ? curveCsvLine(row)
                                                                          : curveJsonLine(row));
                kept += wrote;
                return wrote;
            },
            [] { return stop::requested() != 0; }, options.leaveD11);
        if (end == CurveEnd::TimedOut) return silent("\"K\" during the sweep");
        if (!out.ok() && !out.stopped()) return outputFailed(out);
        // The picture is made from the segments drawn so far, so an interrupted sweep still
        // produces one; the status below then tells that it is incomplete.
        const int status = rows ? 0 : picture(out, curveFigure(canvas.segments));
        if (end == CurveEnd::Stopped && status == 0) {
            say("interrupted: kept " + std::to_string(kept) + " of the " +
                std::to_string(curveSweepSteps) + " steps, so the curve is incomplete");
            return statusCut;
        }
        return status;
    }

    // Made on the first PNG and kept as long as the Run, because Qt allows one application object
    // at a time and a series draws many pictures.
    std::unique_ptr<QGuiApplication> application;
    // The port's device, to tell a hang-up from silence.
    std::optional<dev_t> portDevice = std::nullopt;

    // SVG or PNG; empty with what could not be made in error.
    std::string pictureBytes(const Figure& figure, std::string& error) {
        // SVG is plain text and returns before any Qt application is created.
        if (options.format == Format::Svg) return svgText(figure, options.width, options.height);
        if (!application) {
            // A command-line program needs no display.
            qputenv("QT_QPA_PLATFORM", "offscreen");
            // Qt's note about a missing runtime folder concerns windows we never open.
            qInstallMessageHandler(
                [](QtMsgType type, const QMessageLogContext&, const QString& text) {
                    if (type != QtDebugMsg && !text.startsWith("QStandardPaths:"))
                        say(text.toStdString());
                });
            // Static because QGuiApplication keeps a reference to argc and uses argv for as long
            // as it lives, which is longer than this call.
            static int argc = 1;
            static char name[] = "zelvo-record";
            static char* argv[] = {name, nullptr};
            application = std::make_unique<QGuiApplication>(argc, argv);
        }
        std::string bytes = pngBytes(figure, options.width, options.height);
        if (bytes.empty()) error = "PNG picture";
        return bytes;
    }

    int picture(OutputFile& out, const Figure& figure) {
        std::string error;
        const std::string bytes = pictureBytes(figure, error);
        if (bytes.empty()) {
            say("cannot make the " + error);
            return statusOutput;
        }
        if (!put(out, bytes)) {
            if (out.readerGone() || out.stopped()) return 0;
            say("cannot write the picture: " + out.error());
            return statusOutput;
        }
        return 0;
    }
};

// error is the errno left by the failed open, so it has to be taken before another call can change
// it. A device path is added in brackets when it differs from the name the port was given by.
std::string portFailure(const PortChoice& port, int error) {
    const std::string device = devicePath(port.name);
    std::string where = "\"" + port.name + "\"" + (device != port.name ? " (" + device + ")" : "") +
                        ", " + describeSource(port);
    if (error == EBUSY) {
        // The simulated board, which keeps its own side of the line open, is
        // left out: it is the port, not a program to close.
        const std::vector<std::string> holders = portHolders(device);
        // Stands when portHolders finds nobody. With two holders the sentence becomes "A, B hold
        // it", with one "A holds it".
        std::string who = "another program holds it";
        if (!holders.empty()) {
            who = holders[0];
            for (std::size_t i = 1; i < holders.size(); ++i)
                who += ", " + holders[i];
            who += (holders.size() == 1 ? " holds it" : " hold it");
        }
        return "the port " + where + ", is busy: " + who +
               ". Close that program first; the console and zelvo-record cannot share a port.";
    }
    std::string why = std::strerror(error);
    if (error == ENOTTY)
        why = !device.empty() && isTerminal(device)
                  ? "it is a terminal in use, not a serial port: a terminal window, a login or a "
                    "session has it"
                  : "it is not a serial port";
    if (error == EINVAL) why = "the port name or its line settings are not valid";
    std::string more;
    // These errors concern which port was chosen or who may open it, where the list of ports
    // helps. Bad line settings are not among them.
    if (error == ENOENT || error == EACCES || error == EPERM || error == ENODEV || error == ENXIO ||
        error == ENOTTY)
        more = " zelvo-record ports lists the ports there are and says why one does not open.";
    return "cannot open the port " + where + ": " + why + "." + more;
}

// Opens no port: only looks at what there is.
int listPortsVerb(const RecordOptions& options, OutputFile& out) {
    PortsScope scope;
    // For tests: a tree of sys/, dev/ and etc/ in place of the machine's.
    if (const char* root = std::getenv("ZELVO_PORTS_ROOT"); root && root[0] == '/') {
        // A root that is not an absolute path is ignored. With another root, simulated boards are
        // left out, as they are found through the real /proc and would mix the machine's own state
        // into the test tree.
        scope.root = root;
        scope.simulatedBoards = false;
    }
    scope.identity = currentIdentity();
    scope.runningNames = runningProcessNames();
    const PortChoice port = choosePort(options.port);
    // The port is resolved as for the other verbs, but just to mark its row in the list.
    scope.chosenDevice = devicePath(port.name);
    scope.chosenSource = describeSource(port);
    const PortsReport report = listPorts(scope);
    const std::string text =
        options.format == Format::Jsonl ? portsJsonLines(report) : portsText(report);
    if (!out.write(text) || !out.commit()) {
        if (out.readerGone() || out.stopped()) return 0;
        say("cannot write the list: " + out.error());
        return statusOutput;
    }
    // The status tells a script whether there is a port it could use: one that this user can open
    // and that has a UART behind it. The list is written in either case.
    const bool usable =
        std::any_of(report.ports.begin(), report.ports.end(),
                    [](const PortRow& row) { return row.access.canOpen && !row.noUart; });
    return usable ? 0 : statusPort;
}

} // namespace

int main(int argc, char** argv) {
    const ParseResult parsed = parseOptions(std::vector<std::string>(argv + 1, argv + argc));
    const RecordOptions& options = parsed.options;
    auto usage = [&options](const std::string& error) {
        say(error);
        std::fprintf(stderr, "%s\n", options.verb == Verb::Set ? setUsageLine : usageLine);
        return statusUsage;
    };
    // Errors come before help and version, so a faulty command line gets the usage line even when
    // it also asks for help.
    if (!parsed.error.empty()) return usage(parsed.error);
    if (options.help) {
        std::fputs(helpText().c_str(), stdout);
        return 0;
    }
    if (options.version) {
        std::printf("zelvo-record %s\n", ZELVO_VERSION);
        return 0;
    }
    const bool picture = onePerCapture(options.format);
    if (picture && !options.output && ::isatty(STDOUT_FILENO))
        return usage(std::string(options.format == Format::Sr ? "a session" : "a picture") +
                     " goes to a file: give -o FILE");

    // Comes before the outputs are opened, because opening one may wait for a reader and a signal
    // has to be able to end that wait.
    stop::install();

    // Every output is checked, and opened, before anything is measured. A
    // series of files is checked on its first name.
    const bool filePerCapture =
        options.verb == Verb::Capture && options.series() && picture && options.output;
    OutputFile out([](const std::string& message) { say(message); });
    if (!out.open(filePerCapture ? std::nullopt : options.output, options.append)) {
        if (out.stopped()) return 0;
        say(out.error());
        return statusOutput;
    }
    if (filePerCapture) {
        OutputFile first([](const std::string& message) { say(message); });
        if (!first.open(indexedName(*options.output, 1), false)) {
            if (first.stopped()) return 0;
            say(first.error());
            return statusOutput;
        }
        // Opened just to find out early whether the name can be written; closing with false keeps
        // it from counting as a finished file. The capture opens the same name again through
        // writeWhole.
        first.close(false);
    }
    // Handled before the link is made, so listing works while another program holds the port.
    if (options.verb == Verb::Ports) {
        const int status = listPortsVerb(options, out);
        if (!out.close(status == 0) && status == 0) {
            say(out.error());
            return statusOutput;
        }
        return status;
    }

    TavrelLink tavrel([](const std::string& message) { say(message); });
    const PortChoice port = choosePort(options.port);
    // Cleared so that portFailure does not report an error left over from opening the outputs.
    // openCom returns 0 when it fails.
    errno = 0;
    if (tavrel.openCom(port.name + lineSettingsSuffix) == 0) {
        say(portFailure(port, errno));
        out.close(false);
        return statusPort;
    }
    tavrel.timeInit();
    // The value is narrowed to 16 bits here, so the timeout has to stay at or below 32767 ms to
    // reach the link unchanged.
    tavrel.timeOuts(std::int16_t(options.timeoutMs));

    Run run{options, port, tavrel, WatchedLink(tavrel, options.timeoutMs), nullptr};
    run.portDevice = terminalDevice(devicePath(port.name));
    int status = 0;
    switch (options.verb) {
    case Verb::Info:
        status = run.info(out);
        break;
    case Verb::Meters:
        status = run.meters(out);
        break;
    case Verb::Capture:
        status = run.capture(out);
        break;
    case Verb::Curve:
        status = run.curve(out);
        break;
    case Verb::Set:
        status = run.set(out);
        break;
    case Verb::Check:
        status = run.check(out);
        break;
    // Already dealt with above, before the port was opened.
    case Verb::Ports:
        break;
    }
    tavrel.closeCom();
    // The output is told whether the run succeeded. A failure to close replaces a status of 0 but
    // not an earlier failure, which is the cause worth reporting.
    if (!out.close(status == 0) && status == 0) {
        say(out.error());
        status = statusOutput;
    }
    return status;
}
