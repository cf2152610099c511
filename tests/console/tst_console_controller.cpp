// The console's handlers without widgets: start-up and shutdown transcripts,
// each control's bytes and caption, and the busy guard.
#include "console_controller.h"
#include "fake_board.h"
#include "recording_canvas.h"
#include "scripted_link.h"

#include <QFile>

#include <QTemporaryDir>
#include <QTest>
#include <cerrno>

using namespace zelvo;
using namespace zelvo::testing;
using Routine = ScriptedLink::Routine;

Q_DECLARE_METATYPE(zelvo::ConsoleEdition)
Q_DECLARE_METATYPE(zelvo::Slider)
Q_DECLARE_METATYPE(zelvo::Caption)

namespace {

struct Rig {
    explicit Rig(ConsoleEdition edition) : controller(edition, link, panel, canvas) {}
    ScriptedLink link;
    RecordingPanel panel;
    RecordingCanvas canvas;
    ConsoleController controller;

    // Runs the handler the window connects to the slider's change.
    void change(Slider slider, int value) {
        panel.values[slider] = value;
        (controller.*ConsoleController::changeHandler(slider))();
    }
};

QString settingsDir(QTemporaryDir& dir, const QByteArray* content) {
    const QString path = dir.filePath("Zelvo.ini");
    if (content) {
        QFile file(path);
        file.open(QIODevice::WriteOnly);
        file.write(*content);
    }
    return path;
}

} // namespace

class TestConsoleController : public QObject {
    Q_OBJECT
  private slots:
    void startUpTranscript_data();
    void startUpTranscript();
    void comError();
    void comErrorNamesTheCause();
    void unloadClosesOnce();

    void handlers_data();
    void handlers();
    void extendedXyResendsD7();
    void haltTogglesTimer();
    void triggerLevel();

    void busyGuard();
};

void TestConsoleController::startUpTranscript_data() {
    QTest::addColumn<bool>("hasFile");
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("settings");
    QTest::newRow("no file") << false << QByteArray() << "COM2:1000000,N,8,1";
    QTest::newRow("COM5,3") << true << QByteArray("COM5,3\n") << "COM5:1000000,N,8,1";
    QTest::newRow("quoted COM7") << true << QByteArray("\"COM7\"") << "COM7:1000000,N,8,1";
    QTest::newRow("empty file") << true << QByteArray() << "COM2:1000000,N,8,1";
    QTest::newRow("leading comma") << true << QByteArray(",x") << ":1000000,N,8,1";
    QTest::newRow("device path") << true << QByteArray(" /run/user/1000/zelvo-board \n")
                                 << "/run/user/1000/zelvo-board:1000000,N,8,1";
}

void TestConsoleController::startUpTranscript() {
    QFETCH(bool, hasFile);
    QFETCH(QByteArray, content);
    QFETCH(QString, settings);
    QTemporaryDir dir;
    Rig rig(ConsoleEdition::Extended);
    rig.controller.load(settingsDir(dir, hasFile ? &content : nullptr).toStdString());

    const auto& calls = rig.link.calls;
    QCOMPARE(int(calls.size()), 4);
    QCOMPARE(calls[0].routine, Routine::OpenCom);
    QCOMPARE(QString::fromStdString(calls[0].text), settings);
    QCOMPARE(calls[1].routine, Routine::Delay);
    QCOMPARE(calls[1].argument, 100.0);
    QCOMPARE(calls[2].routine, Routine::TimeInit);
    QCOMPARE(calls[3].routine, Routine::TimeOuts);
    QCOMPARE(calls[3].argument, 30.0);
    QCOMPARE(rig.panel.eventPasses, 1);
    QVERIFY(rig.panel.messages.empty());
    QVERIFY(rig.link.sent.empty()); // start-up sends nothing
    QCOMPARE(rig.controller.state().channelMode, 1);
    QCOMPARE(rig.controller.state().triggerLevel, 127);
    QCOMPARE(rig.controller.state().triggerMode, 0);
    QCOMPARE(rig.controller.state().cycleBusy, 0);
    QVERIFY(!rig.controller.state().timeBase);
}

void TestConsoleController::comError() {
    for (ConsoleEdition edition : {ConsoleEdition::Standard, ConsoleEdition::Extended}) {
        QTemporaryDir dir;
        Rig rig(edition);
        rig.link.openResult = 0;
        rig.controller.load(settingsDir(dir, nullptr).toStdString());
        const QString title = edition == ConsoleEdition::Standard ? "Zelvo" : "Zelvo2";
        QCOMPARE(rig.panel.messages,
                 std::vector<std::string>{(title + ": COM Error").toStdString()});
        // Start-up goes on as usual, and so do the cycles.
        QCOMPARE(rig.link.count(Routine::TimeOuts), 1);
        QCOMPARE(rig.controller.state().channelMode, 1);
        rig.controller.timer1Timer();
        QCOMPARE(rig.link.sent.front(), 65);
        QCOMPARE(rig.controller.state().cycleBusy, 0);
    }
}

void TestConsoleController::comErrorNamesTheCause() {
    // The errno OPENCOM left reaches the box's detail.
    struct RefusingLink : ScriptedLink {
        int openError() const override { return EACCES; }
    };
    struct DetailPanel : RecordingPanel {
        void showMessage(const std::string& title, const std::string& text,
                         const std::string& detail) override {
            RecordingPanel::showMessage(title, text, detail);
            details.push_back(detail);
        }
        std::vector<std::string> details;
    };
    QTemporaryDir dir;
    RefusingLink link;
    link.openResult = 0;
    DetailPanel panel;
    RecordingCanvas canvas;
    ConsoleController controller(ConsoleEdition::Extended, link, panel, canvas);
    const QByteArray content("/dev/ttyACM0\n");
    controller.load(settingsDir(dir, &content).toStdString());
    QCOMPARE(panel.messages, std::vector<std::string>{"Zelvo2: COM Error"});
    QCOMPARE(int(panel.details.size()), 1);
    QVERIFY2(QString::fromStdString(panel.details.front())
                 .remove(QChar(0x2068))
                 .remove(QChar(0x2069))
                 .startsWith("You may not open the port \"/dev/ttyACM0\""),
             panel.details.front().c_str());
}

void TestConsoleController::unloadClosesOnce() {
    QTemporaryDir dir;
    Rig rig(ConsoleEdition::Standard);
    rig.controller.load(settingsDir(dir, nullptr).toStdString());
    const auto before = rig.link.sent;
    rig.controller.unload();
    rig.controller.unload();
    QCOMPARE(rig.link.count(Routine::CloseCom), 1);
    QCOMPARE(rig.link.sent, before); // nothing is sent before closing
    QCOMPARE(rig.link.calls.back().routine, Routine::CloseCom);
}

void TestConsoleController::handlers_data() {
    QTest::addColumn<ConsoleEdition>("edition");
    QTest::addColumn<Slider>("slider");
    QTest::addColumn<int>("value");
    QTest::addColumn<QList<int>>("bytes");
    QTest::addColumn<Caption>("caption");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("channelMode"); // after the change; 0: unchanged

    const auto S = ConsoleEdition::Standard;
    const auto E = ConsoleEdition::Extended;
    using L = QList<int>;
    for (auto e : {S, E}) {
        const char* n = e == S ? "std" : "ext";
        QTest::addRow("%s time base 2", n)
            << e << Slider::HScroll3 << 2 << L{68, 20} << Caption::Label3 << " 20 ms/div" << 0;
        QTest::addRow("%s time base 6", n)
            << e << Slider::HScroll3 << 6 << L{68, 1} << Caption::Label3 << " 1 ms/div" << 0;
        QTest::addRow("%s channel 0", n)
            << e << Slider::HScroll4 << 0 << L{69} << Caption::Label4 << "A0" << 1;
        QTest::addRow("%s trigger 2", n)
            << e << Slider::HScroll7 << 2 << L{} << Caption::Label10 << "trigger -" << 0;
        QTest::addRow("%s trigger 1", n)
            << e << Slider::HScroll7 << 1 << L{} << Caption::Label10 << "trigger +" << 0;
        QTest::addRow("%s D7 1000", n) << e << Slider::HScroll1 << 1000 << L{80, 4, 25}
                                       << Caption::Label1 << "D7  1000 Hz" << 0;
        QTest::addRow("%s D7 5000", n) << e << Slider::HScroll1 << 5000 << L{80, 20, 123}
                                       << Caption::Label1 << "D7  5000 Hz" << 0;
        QTest::addRow("%s D7 0", n)
            << e << Slider::HScroll1 << 0 << L{80, 0, 0} << Caption::Label1 << "D7  0 Hz" << 0;
        QTest::addRow("%s D6 0", n)
            << e << Slider::HScroll8 << 0 << L{90, 0, 0} << Caption::Label11 << "D6  0 Hz" << 0;
        QTest::addRow("%s D6 132", n) << e << Slider::HScroll8 << 132 << L{90, 5, 124}
                                      << Caption::Label11 << "D6  62 Hz" << 0;
        QTest::addRow("%s D6 1088", n) << e << Slider::HScroll8 << 1088 << L{90, 1, 0}
                                       << Caption::Label11 << "D6  8000 kHz" << 0;
        QTest::addRow("%s D11 127", n)
            << e << Slider::HScroll5 << 127 << L{83, 127} << Caption::Label5 << " D11: 2.49 V" << 0;
        QTest::addRow("%s D3 128", n)
            << e << Slider::HScroll6 << 128 << L{84, 128} << Caption::Label6 << "D3:  2.51 V" << 0;
        QTest::addRow("%s phase 64", n)
            << e << Slider::HScroll9 << 64 << L{82, 64} << Caption::Label15 << "D3  90 \u00B0" << 0;
    }
    QTest::newRow("std D4 2000") << S << Slider::HScroll2 << 2000 << L{81, 8, 49} << Caption::Label2
                                 << "D4  2000 Hz" << 0;
    QTest::newRow("ext D4 2000") << E << Slider::HScroll2 << 2000 << L{81, 8, 50} << Caption::Label2
                                 << "D4  2000 Hz" << 0;
    QTest::newRow("std D7 1") << S << Slider::HScroll1 << 1 << L{80, 0, 1} << Caption::Label1
                              << "D7  1 Hz" << 0;
    QTest::newRow("ext D7 1") << E << Slider::HScroll1 << 1 << L{80, 0, 2} << Caption::Label1
                              << "D7  1 Hz" << 0;
    QTest::newRow("std channel 1")
        << S << Slider::HScroll4 << 1 << L{70} << Caption::Label4 << "A0 + A1" << 3;
    QTest::newRow("std channel 2")
        << S << Slider::HScroll4 << 2 << L{71} << Caption::Label4 << "A1" << 2;
    QTest::newRow("ext channel 1")
        << E << Slider::HScroll4 << 1 << L{71} << Caption::Label4 << "A1" << 2;
    QTest::newRow("ext channel 2")
        << E << Slider::HScroll4 << 2 << L{70} << Caption::Label4 << "A0, A1" << 3;
    QTest::newRow("ext channel 4")
        << E << Slider::HScroll4 << 4 << L{} << Caption::Label4 << "A0(f)" << 5;
    QTest::newRow("ext channel 5")
        << E << Slider::HScroll4 << 5 << L{} << Caption::Label4 << "A0(D11)" << 6;
    QTest::newRow("ext channel 6")
        << E << Slider::HScroll4 << 6 << L{} << Caption::Label4 << "-A0(D11)" << 7;
    QTest::newRow("ext channel 7")
        << E << Slider::HScroll4 << 7 << L{} << Caption::Label4 << "-A1+A0(A1)" << 8;
    QTest::newRow("ext waveform 0")
        << E << Slider::HScroll10 << 0 << L{85} << Caption::Label16 << "D11 Sinus" << 0;
    QTest::newRow("ext waveform 3")
        << E << Slider::HScroll10 << 3 << L{88} << Caption::Label16 << "D11 S\u00E4gezahn" << 0;
}

void TestConsoleController::handlers() {
    QFETCH(ConsoleEdition, edition);
    QFETCH(Slider, slider);
    QFETCH(int, value);
    QFETCH(QList<int>, bytes);
    QFETCH(Caption, caption);
    QFETCH(QString, text);
    QFETCH(int, channelMode);

    QTemporaryDir dir;
    Rig rig(edition);
    rig.controller.load(settingsDir(dir, nullptr).toStdString());
    rig.change(slider, value);
    QCOMPARE(rig.link.sent, std::vector<int>(bytes.begin(), bytes.end()));
    QCOMPARE(QString::fromStdString(rig.panel.captions[caption]), text);
    QCOMPARE(int(rig.panel.captions.size()), 1);
    if (channelMode) QCOMPARE(rig.controller.state().channelMode, channelMode);
    if (slider == Slider::HScroll3)
        QCOMPARE(rig.controller.state().timeBase, std::optional<int>(value == 2 ? 20 : 1));
    if (slider == Slider::HScroll7) QCOMPARE(rig.controller.state().triggerMode, value);
}

void TestConsoleController::extendedXyResendsD7() {
    QTemporaryDir dir;
    Rig rig(ConsoleEdition::Extended);
    rig.controller.load(settingsDir(dir, nullptr).toStdString());
    rig.panel.values[Slider::HScroll1] = 1000;
    rig.change(Slider::HScroll4, 3);
    QCOMPARE(rig.link.sent, (std::vector<int>{70, 80, 4, 25}));
    QCOMPARE(rig.controller.state().channelMode, 4);
    QCOMPARE(QString::fromStdString(rig.panel.captions[Caption::Label1]), QString("D7  1000 Hz"));
    QCOMPARE(rig.panel.captionOrder, (std::vector<Caption>{Caption::Label1, Caption::Label4}));
    QCOMPARE(QString::fromStdString(rig.panel.captions[Caption::Label4]), QString("A1(A0)"));
}

void TestConsoleController::haltTogglesTimer() {
    Rig rig(ConsoleEdition::Standard);
    QVERIFY(rig.panel.timer);
    rig.controller.command1Click();
    QVERIFY(!rig.panel.timer);
    rig.controller.command1Click();
    QVERIFY(rig.panel.timer);
    QVERIFY(rig.link.sent.empty());
}

void TestConsoleController::triggerLevel() {
    QTemporaryDir dir;
    Rig rig(ConsoleEdition::Extended);
    rig.controller.load(settingsDir(dir, nullptr).toStdString());
    rig.change(Slider::VScroll1, 128); // a first step down from 127 keeps the level
    QCOMPARE(rig.controller.state().triggerLevel, 127);
    rig.change(Slider::VScroll1, 0);
    QCOMPARE(rig.controller.state().triggerLevel, 255);
    rig.change(Slider::HScroll7, 1);
    rig.controller.timer1Timer();
    QCOMPARE(std::vector<int>(rig.link.sent.begin(), rig.link.sent.begin() + 2),
             (std::vector<int>{66, 255}));
    QVERIFY(rig.panel.captions.count(Caption::Label10));
    QCOMPARE(int(rig.panel.captions.size()), 7); // trigger caption and the six meters
}

void TestConsoleController::busyGuard() {
    // Should an event ever be delivered while a cycle waits for the board, its
    // handler must neither put bytes between the cycle's command and reply,
    // nor wait for the cycle: it drops the change.
    QTemporaryDir dir;
    Rig rig(ConsoleEdition::Extended);
    FakeBoard board(rig.link);
    rig.controller.load(settingsDir(dir, nullptr).toStdString());
    rig.panel.values = {{Slider::HScroll1, 3000}, {Slider::HScroll2, 100}, {Slider::HScroll3, 2},
                        {Slider::HScroll4, 2},    {Slider::HScroll5, 10},  {Slider::HScroll6, 20},
                        {Slider::HScroll8, 500},  {Slider::HScroll9, 30},  {Slider::HScroll10, 1}};
    bool inside = false;
    int reentries = 0;
    rig.link.onRead = [&] {
        if (inside) return;
        inside = true;
        ++reentries;
        rig.controller.hScroll1Change();
        rig.controller.hScroll2Change();
        rig.controller.hScroll3Change();
        rig.controller.hScroll4Change();
        rig.controller.hScroll5Change();
        rig.controller.hScroll6Change();
        rig.controller.hScroll8Change();
        rig.controller.hScroll9Change();
        rig.controller.hScroll10Change();
        rig.controller.timer1Timer(); // and no nested cycle
        inside = false;
    };
    rig.controller.timer1Timer();
    QVERIFY(reentries > 600);
    const std::vector<std::vector<int>> expected = {{65}, {75, 2}, {75, 3}, {91}, {76}, {75, 7}};
    QCOMPARE(board.commands, expected);
    QCOMPARE(rig.controller.state().cycleBusy, 0);

    // Between cycles the same handlers go through at once.
    rig.link.onRead = nullptr;
    board.commands.clear();
    rig.controller.hScroll5Change();
    QCOMPARE(board.commands, (std::vector<std::vector<int>>{{83, 10}}));
}

QTEST_GUILESS_MAIN(TestConsoleController)
#include "tst_console_controller.moc"
