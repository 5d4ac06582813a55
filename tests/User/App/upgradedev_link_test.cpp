// The worker's radio link operations one by one against devices on ptys: the exact bytes they
// send, the chunks they accept and the mails they pick out.
#include "script_peer.h"
#include "zyv_support.h"

#include "buildflavour.h"
#include "hex_bytes.h"
#include "jex_bytes.h"
#include "log_capture.h"
#include "pump.h"
#include "radio/boot.h"
#include "radio/mail.h"

#include <QElapsedTimer>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>

namespace {

using Bytes = std::vector<uint8_t>;

// One headset version for the whole file: the loader files are laid out under it and set_package
// selects it, so both must use the same name.
const QString kHd = "HW-LINK";

// The left operand comes in by value, so appending to it leaves the caller's constant (kPre,
// kVersionCfm) as it was.
Bytes operator+(Bytes a, const Bytes& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

Bytes bytes_of(const QByteArray& b)
{
    return Bytes(b.begin(), b.end());
}

uint8_t check_byte_of(const QByteArray& b)
{
    return radio::check_byte(reinterpret_cast<const uint8_t*>(b.constData()), size_t(b.size()));
}

// The first payload byte is the primitive: the same mail beginning 02 instead of 0E is refused as
// a confirm. The last byte, 0x21, is the one a case reads back as payload[3].
const Bytes kVersionCfm = mail_bytes(hex_bytes("0E 03 07 21"));
// READ_SW_VERSION_REQ as the program sends it: the session reads raw chunks after a raw write.
const Bytes kAsk = mail_bytes(hex_bytes("0D"));

// The members after result have defaults, so a case names only what it checks. An empty sent is
// still checked: the operation must then put nothing on the line. The log line must appear exactly
// once.
struct LinkCase {
    const char* name;
    std::vector<ScriptPeer::Step> steps;
    std::function<bool(UpgradeDevAccess&)> op;
    bool result;
    Bytes sent = {};                    // what the program puts on the line
    std::vector<unsigned> rates = {};   // the program's rate when each step fired; empty: not checked
    const char* log = nullptr;     // a line the operation logs
    int rate = 19200;              // the port's rate before the operation
    const char* absent = nullptr;  // a line it must not log
};

// The Windows build leaves out the flash loader's two size lines.
#if K3916_WINDOWS_BUILD
constexpr const char* kFlashLoaderLine = nullptr;
// In each build one of the two constants is null, and the test skips a null one. So the flash
// loader case checks either that its size line appears once or that no such line appears.
constexpr const char* kNoFlashLoaderLine = "FlashloaderFile";
#else
constexpr const char* kFlashLoaderLine = "FlashloaderFile data size = ";
constexpr const char* kNoFlashLoaderLine = nullptr;
#endif

// GoogleTest finds this by the argument's namespace and prints the case's name when a test fails,
// instead of the object's raw bytes.
void PrintTo(const LinkCase& c, std::ostream* os)
{
    *os << c.name;
}

// 0x1A2B bytes: the two length fields show their byte order.
const ZyvFiles kFiles = zyv_files(0x1A2B, 0x1A2B);
// These are built from kFiles during static initialisation, which runs from top to bottom within a
// source file, so they must stay below it.
const Bytes kPre = bytes_of(kFiles.pre_loader);
const Bytes kFlash = bytes_of(kFiles.flash_loader);
const uint8_t kPreCheck = check_byte_of(kFiles.pre_loader);
const uint8_t kFlashCheck = check_byte_of(kFiles.flash_loader);

// A step waits for its count of further bytes, counted from the step before, then sends its
// chunks. In the change to 230400 the first step takes 01 and answers 02, the second takes 09 09
// 09 and says nothing, and the third takes 03 and answers 04. That makes 1 + 3 + 1 bytes in sent,
// and only the third step sees the new rate.
std::vector<LinkCase> link_cases()
{
    // A confirm whose last check byte is inverted. The case sends it directly in front of an
    // intact one, to show that the wait does not go on to the second mail.
    Bytes spoilt = kVersionCfm;
    spoilt.back() ^= 0xFF;
    return {
        {"the pre-loader: an ACK behind STX in one chunk, the check byte among other bytes",
         {{3, {hex_bytes("02 02 06")}}, {kPre.size(), {Bytes{0x55, kPreCheck, 0x02}}}},
         [](UpgradeDevAccess& a) { return a.download_preloader(); }, true,
         hex_bytes("01 2B 1A") + kPre + Bytes{0x06}},
        {"the pre-loader: the ACK in a chunk longer than a 1026-byte poll buffer takes",
         {{3, {Bytes(1500, 0x02) + Bytes{0x06}}}, {kPre.size(), {Bytes{kPreCheck}}}},
         [](UpgradeDevAccess& a) { return a.download_preloader(); }, true,
         hex_bytes("01 2B 1A") + kPre + Bytes{0x06}},
        {"the flash loader is announced high byte first and needs no ACK",
         {{2 + kFlash.size(), {Bytes{0x04, kFlashCheck, 0x00}}}},
         [](UpgradeDevAccess& a) { return a.download_flashloader(); }, true, hex_bytes("1A 2B") + kFlash, {},
         kFlashLoaderLine, 230400, kNoFlashLoaderLine},
        {"the baud change to 230400: 01, the code three times, 03 at the new rate",
         {{1, {hex_bytes("02")}}, {3, {}}, {1, {hex_bytes("04")}}},
         [](UpgradeDevAccess& a) { return a.change_baudrate(230400); }, true, hex_bytes("01 09 09 09 03"),
         {19200, 19200, 230400}},
        {"the baud change to 250000 stops after the 01/02 exchange",
         {{1, {hex_bytes("02")}}}, [](UpgradeDevAccess& a) { return a.change_baudrate(250000); }, false,
         hex_bytes("01")},
        {"a mail of 2055 payload bytes is 2060 bytes on the line", {},
         [](UpgradeDevAccess& a) { return a.send_mail(2055); }, true,
         [] {
             // The first byte is the request's primitive 0x0D, the others the low byte of their
             // index, so byte 256 is 0 again and a shifted or lost byte shows. Marker, two length
             // bytes and two check bytes add 5: 2055 + 5 = 2060.
             Bytes payload(2055);
             for (size_t i = 0; i < payload.size(); ++i)
                 payload[i] = i == 0 ? 0x0D : uint8_t(i);
             return mail_bytes(payload);
         }()},
        {"a mail of 2056 payload bytes is not sent", {}, [](UpgradeDevAccess& a) { return a.send_mail(2056); }, false,
         {}},
        {"a mail without payload is not sent", {}, [](UpgradeDevAccess& a) { return a.send_mail(0); }, false, {}},
        {"a confirm split over chunks is found once its last byte came",
         {{kAsk.size(), {Bytes(kVersionCfm.begin(), kVersionCfm.begin() + 3),
                          Bytes(kVersionCfm.begin() + 3, kVersionCfm.end() - 1), Bytes{kVersionCfm.back()}},
           30}},
         [](UpgradeDevAccess& a) { return a.ask_version(5000) && a.mail().Length == 4; }, true, kAsk},
        {"stray bytes and an 'F' with a length of 300 are skipped",
         {{kAsk.size(), {hex_bytes("78 79 46 2C 01") + kVersionCfm}}},
         [](UpgradeDevAccess& a) { return a.ask_version(5000) && a.mail().payload[3] == 0x21; }, true, kAsk},
        {"a damaged confirm holds the wait to its limit, its repetition unread",
         {{kAsk.size(), {spoilt + kVersionCfm}}}, [](UpgradeDevAccess& a) { return a.ask_version(300); }, false, kAsk,
         {}, "wait_zyv_cfm : TimeOut"},
        {"an empty mail is complete but passes for no confirm", {{kAsk.size(), {hex_bytes("46 00 00 00 00")}}},
         [](UpgradeDevAccess& a) { return a.ask_version(5000); }, false, kAsk, {}, "wait_zyv_cfm unpack err"},
        {"a confirm of another primitive", {{kAsk.size(), {mail_bytes(hex_bytes("02 03 07 21"))}}},
         [](UpgradeDevAccess& a) { return a.ask_version(5000); }, false, kAsk, {}, "wait_zyv_cfm unpack err"},
        {"a limit of 0 polls", {{kAsk.size(), {kVersionCfm}}}, [](UpgradeDevAccess& a) { return a.ask_version(0); },
         false, kAsk, {}, "wait_zyv_cfm : TimeOut"},
        {"a dropped line ends a wait at once", {{0, {}, 0, true}},
         [](UpgradeDevAccess& a) {
             // The step's count of 0 needs no byte from the program, so the line drops without a
             // request. The operation turns the result round: it yields true when the wait failed
             // and did so within 1.5 s.
             QElapsedTimer clock;
             clock.start();
             return !a.raw_wait(0x06) && clock.elapsed() < 1500;
         },
         true, {}},
    };
}

class UpgradeDevLink : public testing::TestWithParam<LinkCase> {
protected:
    // One package serves the whole suite; each test lays out its loader files in it again. It is
    // released here with the suite rather than at static destruction.
    static void SetUpTestSuite() { package = std::make_unique<Package>(); }
    static void TearDownTestSuite() { package.reset(); }
    static std::unique_ptr<Package> package;
};
std::unique_ptr<Package> UpgradeDevLink::package;

TEST_P(UpgradeDevLink, SendsAndTakesTheBytesItShould)
{
    // The peer comes first because the device needs its path. It starts only when the port is open
    // and at the case's rate, since a step with a count of 0 is due at once and the rates are
    // noted as steps fire.
    const LinkCase& c = GetParam();
    put_zyv_files(*package, kHd, kFiles);
    LogCapture log;
    ScriptPeer peer(c.steps);
    UpgradeDev dev(QString::fromStdString(peer.path()));
    UpgradeDevAccess access(dev);
    access.set_package(kHd);
    ASSERT_TRUE(access.open());
    ASSERT_TRUE(access.set_rate(c.rate));
    peer.start();

    EXPECT_EQ(c.op(access), c.result);
    // The port writes while this thread processes events, the peer reads when it runs: the bytes
    // are awaited, then a moment more for any that should not come.
    pump_until([&] { return peer.received().size() >= c.sent.size(); }, 5000);
    pump_for(50);
    EXPECT_EQ(peer.received(), c.sent);
    if (!c.rates.empty()) {
        EXPECT_EQ(peer.rates(), c.rates);
    }
    if (c.log) {
        EXPECT_EQ(log.count_containing(c.log), 1) << c.log;
    }
    if (c.absent) {
        EXPECT_EQ(log.count_containing(c.absent), 0) << c.absent;
    }
    access.close();
}

INSTANTIATE_TEST_SUITE_P(Cases, UpgradeDevLink, testing::ValuesIn(link_cases()), [](const auto& info) {
    // GoogleTest accepts only letters, digits and underscores here and needs unique names, so two
    // cases must differ in more than punctuation. The cast is needed because isalnum is undefined
    // for negative char values.
    std::string name;
    for (const char* p = info.param.name; *p; ++p)
        name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
    return name;
});

// Loader files the length fields cannot carry, or that are not there: refused before a byte goes out.
TEST(UpgradeDevLinkFiles, UnsendableLoadersAreRefusedNamingTheFile)
{
    Package package;
    LogCapture log;
    ScriptPeer peer({});
    UpgradeDev dev(QString::fromStdString(peer.path()));
    UpgradeDevAccess access(dev);
    access.set_package(kHd);
    ASSERT_TRUE(access.open());
    peer.start();

    struct Case {
        const char* name;
        ZyvFiles files;
        const char* missing;   // a file left out of the package
        // A plain function pointer rather than std::function, because the loop compares it with
        // pre to learn which loader's name to expect.
        bool (*op)(UpgradeDevAccess&);
        const char* log;   // a line that holds this and the file's name
    };
    const auto pre = [](UpgradeDevAccess& a) { return a.download_preloader(); };
    const auto flash = [](UpgradeDevAccess& a) { return a.download_flashloader(); };
    // The length field has two bytes, so 65535 is the largest size it can carry and 65536 is the
    // first one refused. The loader that is not under test gets 100 bytes, a size that can be
    // sent.
    const Case cases[] = {
        {"an empty pre-loader", zyv_files(0, 100), nullptr, pre, "cannot be sent"},
        {"a pre-loader of 65536 bytes", zyv_files(65536, 100), nullptr, pre, "cannot be sent"},
        {"an empty flash loader", zyv_files(100, 0), nullptr, flash, "cannot be sent"},
        {"a flash loader of 65536 bytes", zyv_files(100, 65536), nullptr, flash, "cannot be sent"},
        {"no flash loader", zyv_files(100, 100), "ZYV/flash_loader.bin", flash, "flash loader file not exists!"},
        {"no pre-loader", zyv_files(100, 100), "ZYV/pre_loader.bin", pre, "file not exist, path = "},
    };
    for (const Case& c : cases) {
        // Both loaders are written again before one is removed, which also brings back the file
        // the previous case deleted.
        put_zyv_files(package, kHd, c.files);
        if (c.missing)
            package.remove_file(kHd, c.missing);
        // Cleared after the files are laid out, so that the count below covers this operation
        // alone.
        log.clear();
        EXPECT_FALSE(c.op(access)) << c.name;
        const QString file = c.op == pre ? "pre_loader.bin" : "flash_loader.bin";
        const QStringList lines = log.lines();
        // The file's name is required only if the file is in the package; for a missing one the
        // message alone is counted.
        EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                                [&](const QString& l) { return l.contains(c.log) && (c.missing || l.contains(file)); }),
                  1)
            << c.name;
    }
    pump_for(50);
    // Port and peer are shared by the cases, so this single check at the end catches a byte sent
    // by any of them.
    EXPECT_TRUE(peer.received().empty());
    access.close();
}

// A wait whose limit passes while this thread is held up, as a busy machine holds a worker: the
// answer reached the port in time and is taken.
TEST(UpgradeDevLinkHeldUp, AnAnswerThatCameInTimeIsTakenAfterTheLimitPassed)
{
    Package package;
    struct Case {
        const char* name;
        // For the Jex request this is the whole frame: two payload bytes and 6 around them make 8.
        size_t request;   // bytes of the program's request
        Bytes answer;
        bool (*op)(UpgradeDevAccess&);
        // The Jex wait runs 500 ms beyond the time-out it is given, hence 500 + 500; ask_version
        // gives up at its own limit.
        int limit_ms;     // when the wait gives up
    };
    const Case cases[] = {
        {"a Jex answer", 8, device_frame(0xA4, {0x34, 0x00}),
         [](UpgradeDevAccess& a) { return a.jex(0xA4, {0x34, 0x00}, 500); }, 500 + 500},
        {"a confirm", kAsk.size(), kVersionCfm, [](UpgradeDevAccess& a) { return a.ask_version(1000); }, 1000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptPeer peer({});
        UpgradeDev dev(QString::fromStdString(peer.path()));
        UpgradeDevAccess access(dev);
        ASSERT_TRUE(access.open());
        peer.start();
        // Once the request is out the peer answers, while the thread has stopped running until
        // the limit has passed.
        QTimer hold;
        hold.setInterval(1);
        // This runs inside the operation's own event processing, so the sleep stops the very wait
        // under test. The answer is sent before it: with a limit of 1000 ms the thread sleeps
        // 1200, and on waking finds both the limit passed and the answer there. The timer is
        // stopped first so that the answer goes out once.
        QObject::connect(&hold, &QTimer::timeout, [&] {
            if (peer.received().size() < c.request)
                return;
            hold.stop();
            peer.send_now(c.answer);
            std::this_thread::sleep_for(std::chrono::milliseconds(c.limit_ms + 200));
        });
        hold.start();
        QElapsedTimer clock;
        clock.start();
        EXPECT_TRUE(c.op(access));
        // Without this the test could pass on an answer taken before the limit, with the hold
        // never in effect.
        EXPECT_GE(clock.elapsed(), c.limit_ms) << "held up past the limit";
        access.close();
    }
}

TEST(UpgradeDevLinkUnpack, FindsTheFirstCompleteMail)
{
    Package package;
    // The port is never opened: unpack works on the bytes it is handed, so the path need not
    // exist.
    UpgradeDev dev("none");
    UpgradeDevAccess access(dev);
    struct Case {
        const char* bytes;
        bool found;
        // Null stands for the 255 bytes of 0x5A in the largest mail.
        const char* payload;
    };
    // The cases hold hex text, so the mail is turned into text too. The string must outlive the
    // table, which keeps only its c_str() pointer.
    const std::string largest = [] {
        Bytes payload(255, 0x5A);
        std::string text;
        // Two digits, a space and the terminating zero.
        char b[4];
        for (uint8_t x : mail_bytes(payload)) {
            std::snprintf(b, sizeof b, "%02X ", x);
            text += b;
        }
        return text;
    }();
    // In 46 01 00 0D AD D1 the length is 1, low byte first, then come the payload 0D and two check
    // bytes. An F with a length of 300 is passed over and the search goes on behind it. A mail
    // with a wrong check byte ends the search instead: the result is false although an intact mail
    // follows, and its payload 0D is still handed out.
    const Case cases[] = {
        {"46 01 00 0D AD D1", true, "0D"},
        {"78 79 46 2C 01 46 01 00 0D AD D1", true, "0D"},
        {"46 01 00 0D AD", false, ""},
        {"46 01 00 0D AD D2 46 01 00 0D AD D1", false, "0D"},
        {"46 00 00 00 00", true, ""},
        {"46 00 00 01 00", false, ""},
        {"46 00 01 0D", false, ""},
        {"", false, ""},
        {largest.c_str(), true, nullptr},
    };
    for (const Case& c : cases) {
        // A new vector for each case, so nothing from an earlier mail can satisfy the comparison;
        // a mail cut short must leave it empty.
        Bytes payload;
        EXPECT_EQ(access.unpack(hex_bytes(c.bytes), payload), c.found) << c.bytes;
        const Bytes want = c.payload ? hex_bytes(c.payload) : Bytes(255, 0x5A);
        EXPECT_EQ(payload, want) << c.bytes;
    }
}

} // namespace
