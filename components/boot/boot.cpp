#include "boot.h"

#include "images/target_images.h"
#include "pcmails/pcmails.h"
#include "radio/boot.h"
#include "radio/primitives.h"
#include "session/errors.h"
#include "session/log.h"
#include "session/options.h"
#include "session/session.h"
#include "session/target_image_check.h"
#include "sio/sio.h"

#include <vector>

using namespace radio;

namespace {

constexpr uint32_t kBaseRate = 9600;
constexpr uint32_t kMipsBaseRate = 115200;
// Rates a started image talks at, where the PC follows it.
constexpr uint32_t kRate9600 = 9600;
constexpr uint32_t kRate11111 = 11111;

constexpr int kBootAttempts = 5;
constexpr uint32_t kFirstStxMs = 1000;
constexpr uint32_t kStxMs = 500;
constexpr uint32_t kAckMs = 200;
constexpr uint32_t kImageStartMs = 200;
constexpr uint32_t kAttemptPauseMs = 200;
// A check byte may take one and a half times the image's transmission at ten bits per byte.
constexpr uint32_t kCheckByteFactor = 15000;

constexpr int kHandshakeTries = 5;
constexpr uint32_t kHandshakeAnswerMs = 100;
constexpr uint32_t kHandshakePauseMs = 50;
constexpr uint32_t kBaudChangeMs = 50;
constexpr uint32_t kLengthPauseMs = 10;
// The pre-loader's check byte is awaited as at 9600 baud, whatever the rate.
constexpr uint32_t kSecondStageCheckRate = 9600;

constexpr uint32_t kLoaderStartMs = 3;
constexpr uint32_t kRateSettleMs = 20;

int Send(FlashLoaderSession* session, const uint8_t* bytes, size_t size)
{
    return SioWrite(session, uint32_t(size), bytes);
}

int SendByte(FlashLoaderSession* session, uint8_t byte)
{
    return Send(session, &byte, 1);
}

// The rate a first image talks at once started, where it is not the boot ROM's; 0: the same.
uint32_t StartedImageRate(uint32_t target, int32_t freq)
{
    switch (target) {
    case RB17480_BMC:
        return kRate9600;
    case RQ17195QSPI_FLASH_BMC:
    case RQ17495QSPI_FLASH_BMC:
        return 0;
    default:
        if (freq == FREQ_20_736MHZ)
            return kRate9600;
        if (freq == FREQ_24MHZ || freq == FREQ_12MHZ)
            return kRate11111;
        return 0;
    }
}

struct BootPlan {
    uint32_t rate = 0;
    std::vector<uint8_t> first;
    std::vector<uint8_t> second;   // empty: the first image is the flash loader
};

// Everything that can fail without the target, before anything is sent.
int Plan(FlashLoaderSession* session, BootPlan& plan)
{
    const ProgramOptions& o = session->Options;
    if (!TargetHasImages(o.Target))
        return DR9_UNSUPPORTED_TARGET;
    plan.rate = BootRate(o.Target, o.TargetFreq);
    if (!plan.rate)
        return DR9_UNSUPPORTED_FREQUENCY;
    const TargetImage* first = FindTargetImage(o.Target, o.TargetFreq, BootStage::First);
    if (!first)
        return DR9_UNSUPPORTED_TARGET_FREQUENCY;
    const TargetImage* second = FindTargetImage(o.Target, o.TargetFreq, BootStage::Second);
    // The pre-loader learns the flash-loader rate as a code; a rate without one cannot be set.
    if (second && !baud_code(o.Baudrate))
        return DR9_BAUDRATE_CHANGE_FAILED;
    if (const int r = LoadTargetImage(session, *first, plan.first))
        return r;
    return second ? LoadTargetImage(session, *second, plan.second) : DR9_SUCCESS;
}

int BootAttempt(FlashLoaderSession* session, const std::vector<uint8_t>& image, uint8_t check, uint32_t rate)
{
    SioFlushInput(session, kStx);
    uint8_t b = 0;
    if (!SioWaitByte(session, kStxMs, b))
        return DR9_NO_BOOT_MODE;
    if (b != kStx)
        return DR9_BOOT_NO_STX;
    const std::array<uint8_t, 3> header = *boot_header(image.size());
    if (const int r = Send(session, header.data(), header.size()))
        return r;
    // The boot ROM repeats STX until the header reaches it: one still waiting here, or crossing
    // the header on the line, is no answer to it.
    if (!SioWaitByteOtherThan(session, kAckMs, kStx, b))
        return DR9_BOOT_NO_ACK;
    if (b != kAck)
        return DR9_BOOT_WRONG_ACK;
    if (const int r = Send(session, image.data(), image.size()))
        return r;
    // The write returns once the last byte has left, so the wait counts from there.
    if (!SioWaitByte(session, uint32_t(image.size() * kCheckByteFactor / rate), b))
        return DR9_BOOT_NO_CHECK_BYTE;
    if (b != check)
        return DR9_BOOT_WRONG_CHECK_BYTE;
    if (const int r = SendByte(session, kAck))
        return r;
    DelayMs(kImageStartMs);
    return DR9_SUCCESS;
}

int BootRomDownload(FlashLoaderSession* session, const std::vector<uint8_t>& image, uint32_t rate)
{
    const uint8_t check = check_byte(image.data(), image.size());
    // The boot ROM repeats its STX while it waits, as often as it likes: only other bytes are
    // stale input that the flush waits out.
    SioFlushInput(session, kStx);
    uint8_t b = 0;
    if (!SioWaitByte(session, kFirstStxMs, b) || b != kStx) {
        ReportEvent(session, TARGET_NOT_BOOT_MODE_PROGRESS_EVENT);
        return DR9_NO_BOOT_MODE;
    }
    ReportEvent(session, TARGET_IN_BOOT_MODE_PROGRESS_EVENT);
    int result = DR9_SUCCESS;
    for (int attempt = 1; attempt <= kBootAttempts; ++attempt) {
        result = BootAttempt(session, image, check, rate);
        if (result == DR9_SUCCESS || result == DR9_NO_BOOT_MODE)
            break;
        if (result == DR9_PORT_WRITE_FAILED)
            return result;
        if (attempt < kBootAttempts)
            DelayMs(kAttemptPauseMs);
    }
    ReportEvent(session, END_DOWNLOAD_FLASHLOADER_PROGRSS_EVENT);
    return result;
}

int ReadVersion(FlashLoaderSession* session)
{
    uint8_t version = 0, revision = 0, id = 0;
    return RequestReadSwVersion(session, &version, &revision, &id);
}

int StartThroughPreLoader(FlashLoaderSession* session, const std::vector<uint8_t>& image, uint32_t raw_log)
{
    ProgramOptions& o = session->Options;
    if (const uint32_t rate = StartedImageRate(o.Target, o.TargetFreq))
        if (const int r = SetPcBaudrate(session, rate))
            return r;
    if (const int r = SecondStageDownload(session, image.data(), uint16_t(image.size())))
        return r;
    DelayMs(kLoaderStartMs);
    if (const int r = ReadVersion(session))
        return r;
    o.DebugRawDataLogOn = raw_log;
    return DR9_SUCCESS;
}

int StartFlashLoaderByMail(FlashLoaderSession* session, uint32_t raw_log)
{
    ProgramOptions& o = session->Options;
    o.DebugRawDataLogOn = raw_log;
    if (const uint32_t rate = StartedImageRate(o.Target, o.TargetFreq)) {
        if (const int r = SetPcBaudrate(session, rate))
            return r;
        DelayMs(kRateSettleMs);
    }
    if (const int r = ReadVersion(session))
        return r;
    const uint8_t* confirm = nullptr;
    if (const int r = SendRequest(session, BaudrateRequest{o.Baudrate}, &confirm, kMailTimeoutMs))
        return r;
    if (!StatusConfirmed(session, confirm, SET_BAUDRATE_CFM))
        return DR9_NO_ACKNOWLEDGE;
    DelayMs(kRateSettleMs);
    const uint32_t rate = o.TargetFreq == FREQ_24MHZ ? ScaledRate(o.Baudrate, FREQ_24MHZ) : o.Baudrate;
    if (const int r = SetPcBaudrate(session, rate))
        return r;
    DelayMs(kRateSettleMs);
    return DR9_SUCCESS;
}

// Up to five tries of a request byte that the pre-loader answers.
int Handshake(FlashLoaderSession* session, uint8_t request, uint8_t answer)
{
    for (int tries = 0; tries < kHandshakeTries; ++tries) {
        if (const int r = SendByte(session, request))
            return r;
        uint8_t b = 0;
        if (SioWaitByte(session, kHandshakeAnswerMs, b) && b == answer)
            return DR9_SUCCESS;
        DelayMs(kHandshakePauseMs);
    }
    return DR9_PRELOADER_FAILED;
}

} // namespace

uint32_t ScaledRate(uint32_t rate, int32_t freq)
{
    switch (freq) {
    case FREQ_24MHZ:
        return uint32_t(double(rate) * 240 / 207.36);
    case FREQ_12MHZ:
        return uint32_t(double(rate) * 120 / 103.68);
    case FREQ_26MHZ:
        return uint32_t(double(rate) * 260 / 207.36);
    default:
        return rate;
    }
}

uint32_t BootRate(uint32_t target, int32_t freq)
{
    if (freq < FREQ_10_368MHZ || freq > FREQ_26MHZ)
        return 0;
    const uint32_t base = target == RB17MIPS_QSPI_FLASH_BMC ? kMipsBaseRate : kBaseRate;
    const bool single = freq == FREQ_10_368MHZ || freq == FREQ_12MHZ;
    return ScaledRate(single ? base : 2 * base, freq);
}

int RomBootDownload(FlashLoaderSession* session)
{
    ProgramOptions& o = session->Options;
    const uint32_t raw_log = o.DebugRawDataLogOn;
    if (o.MailLogSetup & LogOn)
        o.DebugRawDataLogOn = 1;   // every byte of the boot goes into the log
    ReportEvent(session, BEGIN_DOWNLOAD_FLASHLOADER_PROGRSS_EVENT);

    BootPlan plan;
    if (const int r = Plan(session, plan))
        return r;
    if (const int r = SetPcBaudrate(session, plan.rate))
        return r;
    if (const int r = BootRomDownload(session, plan.first, plan.rate))
        return r;
    if (plan.second.empty())
        return StartFlashLoaderByMail(session, raw_log);
    return StartThroughPreLoader(session, plan.second, raw_log);
}

int SecondStageDownload(FlashLoaderSession* session, const uint8_t* image, uint16_t length)
{
    const ProgramOptions& o = session->Options;
    const std::optional<uint8_t> code = baud_code(o.Baudrate);
    if (!code)
        return DR9_BAUDRATE_CHANGE_FAILED;
    SioFlushInput(session);
    if (const int r = Handshake(session, kBaudChangeRequest, kBaudChangeAnswer))
        return r;
    const uint8_t codes[kBaudCodeRepeats] = {*code, *code, *code};
    if (const int r = Send(session, codes, sizeof codes))
        return r;
    DelayMs(kBaudChangeMs);
    if (const int r = SetPcBaudrate(session, ScaledRate(o.Baudrate, o.TargetFreq)))
        return r;
    SioFlushInput(session);
    if (const int r = Handshake(session, kImageRequest, kImageAnswer))
        return r;
    const uint8_t check = check_byte(image, length);
    const std::array<uint8_t, 2> header = *second_stage_header(length);
    if (const int r = Send(session, header.data(), header.size()))
        return r;
    DelayMs(kLengthPauseMs);
    if (const int r = Send(session, image, length))
        return r;
    uint8_t b = 0;
    const bool got = SioWaitByte(session, uint32_t(length) * kCheckByteFactor / kSecondStageCheckRate, b);
    return got && b == check ? DR9_SUCCESS : DR9_PRELOADER_CRC;
}
