#pragma once

#include "process_stats.h"
#include "serial_link.h"

#include <QElapsedTimer>
#include <QFile>
#include <QList>
#include <QString>

namespace zelvo::e2e {

// The bytes a board logged ("microseconds byte" per line), from a byte offset on.
inline QList<int> loggedBytes(const QString& path, qint64 from = 0) {
    QList<int> bytes;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return bytes;
    file.seek(from);
    while (!file.atEnd()) {
        const QList<QByteArray> fields = file.readLine().trimmed().split(' ');
        if (fields.size() == 2) bytes << fields[1].toInt();
    }
    return bytes;
}

inline qint64 fileSize(const QString& path) {
    return QFile(path).size();
}

// Passes every call on to the real link and counts what came back.
class CountingLink : public SerialLink {
  public:
    explicit CountingLink(SerialLink& link) : link_(link) {}
    std::int16_t openCom(const std::string& s) override { return link_.openCom(s); }
    void closeCom() override { link_.closeCom(); }
    void sendByte(std::int16_t v) override { link_.sendByte(v); }
    std::int16_t readByte() override {
        QElapsedTimer timer;
        timer.start();
        const std::int16_t byte = link_.readByte();
        ++reads;
        if (byte < 0) ++timeouts;
        if (timer.elapsed() >= 25) ++slowReads;
        return byte;
    }
    std::int16_t inBuffer() override { return link_.inBuffer(); }
    void clearBuffer() override { link_.clearBuffer(); }
    void timeInit() override { link_.timeInit(); }
    void timeOuts(std::int16_t ms) override { link_.timeOuts(ms); }
    void delay(double ms) override { link_.delay(ms); }
    void reset() { reads = timeouts = slowReads = 0; }

    int reads = 0;
    int timeouts = 0;
    int slowReads = 0; // reads that waited out (most of) the time-out

  private:
    SerialLink& link_;
};

// What one cycle sends after its capture command: the five meter queries.
inline QList<int> meterQueries() {
    return {75, 2, 75, 3, 91, 76, 75, 7};
}

} // namespace zelvo::e2e
