// The worker's radio link: boot-ROM download, second-stage baud change and download, mails.
#include "upgradedev.h"

// The worker logs as one source.
#define LOG_SOURCE_FILE "User/App/upgradedev.cpp"

#include "buffmanage.h"
#include "buildflavour.h"
#include "communication.h"
#include "loghead.h"
#include "radio/boot.h"
#include "radio/bytes.h"
#include "radio/crc.h"
#include "radio/mail.h"
#include "upgvermanage.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QTimer>

#include <cstring>

namespace {

// Spent by time and traffic together, as wait_raw counts them: 3000 polls last about three
// seconds, less one millisecond for each record that arrives meanwhile.
constexpr int RAW_WAIT_POLLS = 3000;
constexpr unsigned CONFIRM_POLLS = 5000;
constexpr int FINAL_ACK_PAUSE_MS = 250;
constexpr int BAUD_CODE_PAUSE_MS = 150;
constexpr int NEW_RATE_PAUSE_MS = 100;

constexpr int RECORD_HEADER = int(sizeof(st_FifoEventRecord));

// The raw chunk a record carries, or null for any other record.
const char* raw_chunk(const char* record, int got, int& size)
{
    // Copied out, not cast: the record lies in a plain char buffer, which need not be aligned for
    // the struct.
    st_FifoEventRecord head;
    std::memcpy(&head, record, sizeof head);
    if (head.type != EM_FIFO_EVENT_MSG || head.cmd != 0)
        return nullptr;
    // The announced length counts only as far as bytes were read: with 10 announced and 4 behind
    // the header, size becomes 4. The chunk points into the caller's buffer, so it lasts until the
    // next poll overwrites that.
    size = std::max(0, std::min(int(head.length), got - RECORD_HEADER));
    return record + RECORD_HEADER;
}

// Reads a full header, so the caller must first have seen at least RECORD_HEADER bytes, as
// wait_raw does.
bool failed_record(const char* record)
{
    st_FifoEventRecord head;
    std::memcpy(&head, record, sizeof head);
    return head.type == EM_FIFO_EVENT_ERR || head.type == EM_FIFO_EVENT_TIMEOUT;
}

} // namespace

bool UpgradeDev::read_loader(const QString& path, QByteArray& bytes)
{
    return read_package_file(__func__, path, qint64(radio::kMaxImageSize), bytes);
}

// Header and image are separate exchanges: the header must be answered with kAck before the image
// goes out, and the image with the XOR over its own bytes. A kAck from this side and a pause then
// end the download.
bool UpgradeDev::download_preloader()
{
    const QString path =
        UpgVerManage::get_instance()->get_internal_upg_zyv_preloader_file(ver_info.hd_ver, ver_info.dev_type);
    QByteArray image;
    if (path.isEmpty() || !read_loader(path, image))
        return false;
    const char check = crc_xor(0, image.data(), unsigned(image.size()));
    // Dereferenced without a test; this relies on read_loader having held the size between 1 and
    // radio::kMaxImageSize bytes.
    const auto header = radio::boot_header(size_t(image.size()));

    LOG_HEAD << "PreloaderFile size = " << image.size();
    if (!raw_write(reinterpret_cast<const char*>(header->data()), int(header->size())) || !raw_wait(char(radio::kAck)))
        return false;
    LOG_HEAD << "PreloaderFile data size = " << image.size();
    if (!raw_write(image.constData(), image.size()) || !raw_wait(check))
        return false;
    const char ack = char(radio::kAck);
    return raw_write(&ack, 1) && delay_ms(FINAL_ACK_PAUSE_MS);
}

// Both ends must change rate in step: request, code and pause still run at the old rate, and the
// image request is the first byte at the new one.
bool UpgradeDev::change_baudrate(unsigned int baud)
{
    const char request = char(radio::kBaudChangeRequest);
    if (!raw_write(&request, 1) || !raw_wait(char(radio::kBaudChangeAnswer)))
        return false;
    // A rate without a code fails here, after the request was answered but before the port's own
    // rate is touched.
    const auto code = radio::baud_code(baud);
    if (!code)
        return false;
    const char codes[radio::kBaudCodeRepeats] = {char(*code), char(*code), char(*code)};
    // The pause lets the codes leave at the old rate; switching the port at once could garble
    // those still on their way.
    if (!raw_write(codes, int(sizeof codes)) || !delay_ms(BAUD_CODE_PAUSE_MS))
        return false;
    if (!Communication::get_instance()->set_baudrate(int(baud), session) || !delay_ms(NEW_RATE_PAUSE_MS))
        return false;
    const char image_request = char(radio::kImageRequest);
    return raw_write(&image_request, 1) && raw_wait(char(radio::kImageAnswer));
}

// Unlike the preloader, header and image follow each other without an answer in between, and the
// one check is the XOR byte after the image. No closing kAck is sent.
bool UpgradeDev::download_flashloader()
{
    const QString path =
        UpgVerManage::get_instance()->get_internal_upg_zyv_flashloader_file(ver_info.hd_ver, ver_info.dev_type);
    if (path.isEmpty()) {
        LOG_HEAD << "flash loader file not exists!";
        return false;
    }
    QByteArray image;
    if (!read_loader(path, image))
        return false;
    const auto header = radio::second_stage_header(size_t(image.size()));

#if !K3916_WINDOWS_BUILD
    LOG_HEAD << "FlashloaderFile size = " << image.size();
#endif
    if (!raw_write(reinterpret_cast<const char*>(header->data()), int(header->size())))
        return false;
    const char check = crc_xor(0, image.data(), unsigned(image.size()));
#if !K3916_WINDOWS_BUILD
    LOG_HEAD << "FlashloaderFile data size = " << image.size();
#endif
    return raw_write(image.constData(), image.size()) && raw_wait(check);
}

// The CRC covers the payload alone, not header or Length, and goes right behind the last payload
// byte: with Length 8 it fills payload[8] and payload[9]. That overwrites what stood there, so the
// payload must be complete before the call.
bool UpgradeDev::send_flash_loader_packet(st_zyv_send_packet* packet)
{
    if (!radio::valid_payload_length(packet->Length))
        return false;
    const uint16_t crc = crc16_1(reinterpret_cast<char*>(packet->payload), packet->Length);
    radio::put_le16(packet->payload + packet->Length, crc);
    const int size = packet->Length + int(radio::kMailOverhead);
    return Communication::get_instance()->write(reinterpret_cast<char*>(packet), size, session, 0) != -1;
}

// Takes the first intact mail as the answer: if its first payload byte is another code, the wait
// fails at once and does not look for a later mail. Bytes received behind that mail are dropped
// with the local buffer.
bool UpgradeDev::wait_zyv_cfm(unsigned char code, unsigned int polls, st_zyv_recv_packet& mail)
{
    // A mail too short for its code must not pass with what an earlier one left.
    std::memset(&mail, 0, sizeof mail);
    QByteArray received;
    const RawWait result = wait_raw(polls, [&](const char* chunk, int size) {
        // A mail may come split over several chunks, so they are collected and scanned again from
        // the start each time: of 12 bytes arriving as 5 and 7, the first scan finds nothing and
        // the second the whole mail.
        received.append(chunk, size);
        return flash_loader_msg_unpack(received.data(), unsigned(received.size()), &mail);
    });
    if (result == RawWait::TimedOut)
        LOG_HEAD << "wait_zyv_cfm : TimeOut";
    if (result != RawWait::Found)
        return false;
    if (mail.payload[0] == code)
        return true;
    LOG_HEAD << "wait_zyv_cfm unpack err";
    return false;
}

bool UpgradeDev::flash_loader_msg_unpack(char* bytes, unsigned int count, st_zyv_recv_packet* mail)
{
    if (!bytes || !mail || count == 0)
        return false;
    // A fresh receiver for each call, so no state carries over; the caller has to pass the earlier
    // bytes again.
    radio::MailReceiver receiver(radio::kUpgradeDevLimits);
    for (unsigned int i = 0; i < count; ++i) {
        const radio::MailStatus status = receiver.feed(uint8_t(bytes[i]));
        if (status != radio::MAIL_RECEIVED && status != radio::MAIL_CRC_ERROR)
            continue;
        // The first complete mail ends the scan, also one with a bad CRC.
        mail->header = radio::kMailHeader;
        mail->Length = receiver.length();
        std::memcpy(mail->payload, receiver.payload(), receiver.length());
        mail->crc = receiver.received_crc();
        return status == radio::MAIL_RECEIVED;
    }
    return false;
}

char UpgradeDev::crc_xor(char start, char* bytes, unsigned int count)
{
    return char(radio::check_byte(reinterpret_cast<const uint8_t*>(bytes), count, uint8_t(start)));
}

unsigned short UpgradeDev::crc16_1(char* bytes, unsigned short count)
{
    return radio::crc16(reinterpret_cast<const uint8_t*>(bytes), count);
}

// A write may take part of the data: if 600 of 1000 bytes are taken, the next round offers the
// remaining 400. Success means handed to the session, not answered by the module.
bool UpgradeDev::raw_write(const char* data, int len)
{
    while (len > 0) {
        const int written = Communication::get_instance()->write(const_cast<char*>(data), len, session, 0);
        if (written == -1)
            return false;
        data += written;
        len -= written;
    }
    return true;
}

// The byte may stand anywhere in a chunk; whatever surrounds it is ignored and lost to later
// waits.
bool UpgradeDev::raw_wait(char byte)
{
    return wait_raw(RAW_WAIT_POLLS, [byte](const char* chunk, int size) {
               return std::memchr(chunk, byte, size_t(size)) != nullptr;
           }) == RawWait::Found;
}

UpgradeDev::RawWait UpgradeDev::wait_raw(unsigned polls, const std::function<bool(const char*, int)>& found)
{
    // A wait of no polls takes nothing.
    if (polls == 0)
        return RawWait::TimedOut;
    // A quiet millisecond counts as one poll, and so does every record that comes: unrelated
    // chunks shorten the wait. The timer wakes the event processing when the polls are spent.
    QElapsedTimer clock;
    clock.start();
    QTimer wake;
    wake.setSingleShot(true);
    wake.setTimerType(Qt::PreciseTimer);
    unsigned records = 0;
    bool looked = false;
    char record[BuffManage::LARGEST_RECORD];
    while (!stop_requested()) {
        // With 5000 polls, 1000 ms gone and 40 records seen, 1040 are used and the timer is set to
        // the remaining 3960 ms.
        const qint64 used = clock.elapsed() + records;
        const bool spent = used >= qint64(polls);
        if (!spent)
            wake.start(int(polls - used));
        const int got = poll_event(record, int(sizeof record), session, spent, looked);
        if (got < RECORD_HEADER) {
            // Time being spent is not enough to give up: poll_event must also have taken its last
            // look, so that an answer already at the port still counts.
            if (spent && looked)
                return RawWait::TimedOut;
            continue;
        }
        ++records;
        // Tested before the chunk, since raw_chunk returns null for error and time-out records and
        // the loop would wait on.
        if (failed_record(record))
            return RawWait::Failed;
        int size = 0;
        const char* chunk = raw_chunk(record, got, size);
        if (chunk && found(chunk, size))
            return RawWait::Found;
    }
    return RawWait::Failed;
}

bool UpgradeDev::delay_ms(int ms)
{
    QDeadlineTimer deadline(ms, Qt::PreciseTimer);
    QTimer wake;
    wake.setSingleShot(true);
    wake.setTimerType(Qt::PreciseTimer);
    while (!stop_requested() && !deadline.hasExpired()) {
        // Set again each round, because any other event also ends processEvents early; without a
        // running timer the call could block past the deadline.
        wake.start(int(std::max<qint64>(1, deadline.remainingTime())));
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
    return !stop_requested();
}

// The caller must have built the payload in zyv_tx.payload already; size is what radio::build
// returned for it. One request is under way at a time, as zyv_tx is shared by all of them.
bool UpgradeDev::send_request(size_t size, unsigned char confirm, st_zyv_recv_packet& mail)
{
    zyv_tx.header = radio::kMailHeader;
    zyv_tx.Length = uint16_t(size);
    return send_flash_loader_packet(&zyv_tx) && wait_zyv_cfm(confirm, CONFIRM_POLLS, mail);
}
