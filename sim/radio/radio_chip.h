#pragma once

#include "sim/radio/flash_loader.h"
#include "radio/mail.h"
#include "sim/radio/target_memory.h"

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <random>
#include <vector>

namespace sim {

// What the chip needs of its serial line.
class RadioLine {
public:
    virtual ~RadioLine() = default;
    virtual void send(const uint8_t* data, size_t size) = 0;
    // The chip's own line rate changed.
    virtual void set_rate(unsigned baud) = 0;
    // The rate the host has set on its end; 0 when unknown. On a pty a look-up is a system call.
    virtual unsigned host_rate() const = 0;
    // The rate the bytes now received may have crossed at besides host_rate(): the host's rate
    // before a change that the line cannot place after them.
    virtual unsigned host_rate_before() const { return host_rate(); }
    // Everything the host sent before this time has reached the chip: the line's silence is
    // measured up to it.
    virtual std::chrono::steady_clock::time_point heard_until() const { return std::chrono::steady_clock::now(); }
    // The line drops, as when the cable is pulled.
    virtual void pull_cable() {}
};

enum class RadioPhase {
    BootRom,       // waiting for, or taking, a boot-ROM download
    PreLoader,     // second stage
    FlashLoader,   // answering mails
    Halted,        // runs an unknown image, jumped away or is switched off: silent
};

enum class ImageKind { PreLoader, FlashLoader };

// A fault that strikes on the next occasions.
struct Fault {
    static constexpr int kAlways = -1;
    int times = 0;   // 0 off, n > 0 the next n occasions, kAlways every occasion

    static Fault once() { return {1}; }
    static Fault next(int n) { return {n}; }
    static Fault always() { return {kAlways}; }
    bool fire();
};

// A fault aimed at one request primitive: it strikes `times` occurrences from the `from`-th on
// (counted from 1 over the chip's life; Fault::kAlways: every one from there).
struct MailFault {
    enum class Kind {
        Silence,        // no confirm
        DamagedFrame,   // the confirm's CRC is damaged
        FailedCfm,      // the confirm reports failure (Cfm 0) and nothing is done
        LostWord,       // the first word of the block does not stick; the confirm reports success
        CablePulled,    // the line drops instead of a confirm
        WrongPrimitive, // the confirm carries another confirm's code
        WrongCrc32,     // CALC_CRC32_CFM reports another sum
        AnsweredTwice,  // the confirm goes out again ahead of the next request's, as the late answer
                        // to a request sent twice does
        Noise,          // noise streams at the line rate for noise_ms ahead of the confirm; what the
                        // host sends meanwhile waits its turn, as with a busy flash loader
    };
    uint8_t primitive;
    Kind kind;
    int from = 1;
    int times = 1;

    bool strikes(int occurrence) const
    {
        return occurrence >= from && (times == Fault::kAlways || occurrence < from + times);
    }
};

struct RadioFaults {
    bool silent = false;                // nothing at all goes out: no STX, no answer
    std::vector<uint8_t> stx_script;    // sent one per period in place of STX while the ROM waits
    bool quiet_after_script = false;    // no STX once the script is out (a download is still taken)
    Fault no_ack;                       // the ROM takes the header and stays quiet
    Fault wrong_ack;                    // the ROM answers the header with kWrongAck
    Fault wrong_check_byte;             // either download layer answers a wrong check byte
    Fault withheld_check_byte;          // either download layer keeps its check byte to itself
    Fault unanswered_handshake;         // the pre-loader lets a 0x01 or 0x03 pass unanswered
    Fault ignore_request;               // a request gets no confirm
    Fault corrupt_crc;                  // a confirm goes out with a damaged CRC
    Fault gap_in_mail;                  // a confirm pauses gap_ms after its first half
    int gap_ms = 100;
    Fault late_answer;                  // a confirm or a check byte goes out late_ms late
    int late_ms = 0;
    Fault stray_byte;                   // a lone kStrayByte goes out in place of a confirm
    Fault wrong_primitive;              // a confirm carries another confirm's code
    Fault failed_cfm;                   // a confirm with a status reports failure (Cfm 0), nothing done
    Fault drop_sent_byte;               // one byte of a confirm is lost on the line
    Fault drop_received_byte;           // one byte from the host is lost on the line
    std::vector<MailFault> mail_faults;
    int noise_ms = 1000;                // how long a MailFault::Kind::Noise streams
};

constexpr uint8_t kWrongAck = 0x15;
constexpr uint8_t kStrayByte = 0x00;

// The clocks the chips' images are built for.
constexpr uint32_t kClock10M = 10368000;
constexpr uint32_t kClock20M = 20736000;

// How a started image drives the line. An image's rates are divisors of the chip's clock worked out
// for the clock it was built for: on another clock they come out scaled by clock / built-for clock.
struct ImageRates {
    unsigned start_rate = 0;         // the rate it sets once started; 0: it keeps the boot ROM's
    uint32_t start_clock_hz = 0;     // the clock start_rate was worked out for; 0: the chip's own
    uint32_t change_clock_hz = 0;    // the clock of its rate changes (baud code, SET_BAUDRATE); 0: the chip's own
};

struct RadioConfig {
    uint32_t clock_hz = kClock20M;   // the chip's crystal
    unsigned boot_base_rate = 9600;  // the boot ROM's rate at 10.368 MHz; it scales with the clock
    int stx_period_ms = 20;
    int download_idle_ms = 300;      // a download that stalls this long is abandoned
    int mail_idle_ms = 500;          // a mail that stalls this long is dropped
    bool pace = true;                // send at the chip's line rate
    bool pace_received = false;      // take the host's bytes at its line rate too
    bool flash_loader_at_power_on = false;   // no boot: the flash loader answers mails at the boot ROM's rate
    int power_off_ms = 100;          // switched off by its power register, it is powered again after this long
    FlashLoaderIdentity identity;
};

struct ReceivedMail {
    std::vector<uint8_t> payload;
    unsigned host_rate;   // the host's rate when the mail came
};

struct RadioRecord {
    std::vector<std::vector<uint8_t>> boot_images;           // every image the boot ROM took whole
    std::vector<std::vector<uint8_t>> second_stage_images;   // every image the pre-loader took whole
    std::vector<uint8_t> baud_codes;                         // code bytes as they came
    std::vector<unsigned> host_rate_at_image_request;        // the host's rate at each 0x03
    std::vector<unsigned> line_rates;                        // the chip's rate after each change
    std::vector<ReceivedMail> mails;                         // requests with a good CRC
    int bad_mails = 0;                                       // framing or CRC errors
    int bytes_at_wrong_rate = 0;                             // host bytes lost to a rate 2 % or more off
};

// The radio module's chip behind a serial line: boot ROM, pre-loader second stage and flash
// loader. Images are known by content: add_image() tells which bytes are a pre-loader or a
// flash loader; any other image that is started halts the chip.
// Its line runs off its clock, as a UART does: bytes cross only while the two ends' rates are
// within 2 % of each other. Host bytes at another rate are lost; the chip's bytes reach a host
// at another rate as other bytes.
// Not thread-safe: one thread drives it (on_bytes, on_tick every few milliseconds).
class RadioChip {
public:
    RadioChip(RadioLine& line, RadioConfig config = {}, std::unique_ptr<TargetMemory> memory = nullptr);

    void add_image(std::vector<uint8_t> image, ImageKind kind, ImageRates rates = {});

    // Resets into the boot ROM (or the flash loader, as configured) at the boot ROM's rate; memory
    // and record stay.
    void power_on();

    void on_bytes(const uint8_t* data, size_t size);
    void on_tick();

    RadioPhase phase() const { return phase_; }
    unsigned line_rate() const { return rate_; }
    RadioConfig& config() { return config_; }
    RadioFaults& faults() { return faults_; }
    const RadioRecord& record() const { return record_; }
    TargetMemory& memory() { return *memory_; }

private:
    using Clock = std::chrono::steady_clock;

    enum class Step {
        WaitSoh, BootLengthLow, BootLengthHigh, BootImage, WaitFinalAck, Swallow,                  // boot ROM
        WaitBaudRequest, BaudCodes, WaitImageRequest, StageLengthHigh, StageLengthLow, StageImage,  // pre-loader
        Mail,
    };

    struct Registered {
        std::vector<uint8_t> image;
        ImageKind kind;
        ImageRates rates;
    };

    // radio_chip.cpp
    // Starts at the boot ROM's rate, in the flash loader or in the boot ROM.
    void start(bool loader);
    void send(const uint8_t* data, size_t size);
    void send_byte(uint8_t b) { send(&b, 1); }
    void set_rate(unsigned baud);
    // The line rate that a rate worked out for built_for_hz gives on this chip's clock.
    unsigned rate_on_clock(unsigned rate, uint32_t built_for_hz) const;
    // The running image sets a rate: its baud code or SET_BAUDRATE.
    void change_rate(unsigned rate);
    void run_image(const std::vector<uint8_t>& image);
    // Bytes cross only while the two ends' rates are within 2 % of each other.
    bool rate_fits(unsigned host) const;
    int idle_ms() const;
    // Holds the peer thread for late_ms when the late-answer fault strikes.
    void wait_when_late();

    // radio_chip_boot.cpp
    void boot_byte(uint8_t b);
    void stage_byte(uint8_t b);
    void begin_image(uint16_t length);
    void take_image_byte(uint8_t b);
    void answer_check_byte();
    void send_stx_when_due();
    void abandon_stalled_download();

    // radio_chip_mail.cpp
    void mail_byte(uint8_t b);
    void answer_mail();
    void answer(const uint8_t* request, size_t size, const MailFault* aimed);
    const MailFault* mail_fault(uint8_t primitive);
    // Sends the noise due since the last, then, once its time is over, the answer it held back
    // and what the host sent meanwhile.
    void stream_noise();
    void send_confirm(uint8_t* frame, size_t size, bool damaged);
    // A reset the registers asked for restarts the chip in its boot ROM with its memory kept: a
    // software reset at once, a power-off once the power is back.
    void take_reset();

    RadioLine& line_;
    RadioConfig config_;
    RadioFaults faults_;
    RadioRecord record_;
    std::unique_ptr<TargetMemory> memory_;
    FlashLoader flash_loader_;
    std::vector<Registered> images_;

    RadioPhase phase_ = RadioPhase::BootRom;
    Step step_ = Step::WaitSoh;
    unsigned rate_ = 0;
    uint32_t change_clock_hz_ = 0;   // of the running image
    Clock::time_point last_rx_{};
    Clock::time_point next_stx_{};
    std::optional<Clock::time_point> power_back_;   // when a chip that switched itself off restarts

    // The download in progress.
    uint16_t length_ = 0;
    std::vector<uint8_t> image_;
    std::array<uint8_t, 3> codes_{};
    size_t code_count_ = 0;

    radio::MailReceiver receiver_{radio::kDr9Limits};
    std::array<uint8_t, radio::kMaxMailSize> confirm_{};
    std::vector<uint8_t> answer_again_;      // a confirm frame to send once more, ahead of the next
    std::array<int, 256> requests_seen_{};   // by primitive, for the mail faults

    // A noise fault under way.
    std::optional<Clock::time_point> noise_until_;
    Clock::time_point noise_sent_until_{};   // the line time the noise sent so far fills
    std::vector<uint8_t> noisy_request_;     // answered once the noise is over
    std::vector<uint8_t> held_bytes_;        // from the host meanwhile
    std::minstd_rand noise_;
};

} // namespace sim
