#include "radio/payloads.h"

#include "radio/bytes.h"

#include <algorithm>
#include <cstring>
#include <initializer_list>

namespace radio {

namespace {

// Writes fields one after the other; done() is the payload size.
class Writer {
public:
    Writer(uint8_t* out, uint8_t code) : out_(out) { u8(code); }
    Writer& u8(uint8_t v) { out_[n_++] = v; return *this; }
    Writer& u16(uint16_t v) { put_le16(out_ + n_, v); n_ += 2; return *this; }
    Writer& u32(uint32_t v) { put_le32(out_ + n_, v); n_ += 4; return *this; }
    Writer& bytes(const uint8_t* p, size_t size)
    {
        if (size)
            std::memcpy(out_ + n_, p, size);
        n_ += size;
        return *this;
    }
    size_t done() const { return n_; }

private:
    uint8_t* out_;
    size_t n_ = 0;
};

// Reads fields behind the code; the caller has checked the payload holds them.
class Reader {
public:
    explicit Reader(const uint8_t* payload) : p_(payload + 1) {}
    Reader& u8(uint8_t& v) { v = *p_++; return *this; }
    Reader& u16(uint16_t& v) { v = get_le16(p_); p_ += 2; return *this; }
    Reader& u32(uint32_t& v) { v = get_le32(p_); p_ += 4; return *this; }
    const uint8_t* here() const { return p_; }

private:
    const uint8_t* p_;
};

bool fits(const uint8_t* payload, size_t size, size_t need, std::initializer_list<uint8_t> codes)
{
    return payload && size >= need && std::find(codes.begin(), codes.end(), payload[0]) != codes.end();
}

constexpr std::initializer_list<uint8_t> kReadRequests = {READ_MEM8_REQ, READ_MEM16_REQ, READ_MEM32_REQ,
                                                         READ_PROG_MEM16_REQ};
constexpr std::initializer_list<uint8_t> kBlocks = {READ_MEM8_CFM,  READ_MEM16_CFM,  READ_MEM32_CFM,
                                                    READ_PROG_MEM16_CFM, WRITE_MEM8_REQ, WRITE_MEM16_REQ,
                                                    WRITE_MEM32_REQ, PROG_FLASH_REQ};
constexpr std::initializer_list<uint8_t> kWriteCfms = {WRITE_MEM8_CFM, WRITE_MEM16_CFM, WRITE_MEM32_CFM,
                                                      PROG_FLASH_CFM, FILL_MEM16_CFM};
constexpr std::initializer_list<uint8_t> kStatusCfms = {WRITE_CONFIG_CFM, SET_BAUDRATE_CFM, WRITE_BMC_REG_CFM,
                                                       JUMP_TO_ADDR_CFM};

} // namespace

size_t build(const ReadRequest& r, uint8_t* out)
{
    return Writer(out, r.Primitive).u32(r.Addr).u16(r.Lg).done();
}

size_t build(const MemoryBlock& r, uint8_t* out)
{
    return Writer(out, r.Primitive).u32(r.Addr).u16(r.Lg).bytes(r.Data, r.data_size()).done();
}

size_t build(const WriteCfm& r, uint8_t* out)
{
    return Writer(out, r.Primitive).u32(r.Addr).u16(r.Lg).u8(r.Cfm).done();
}

size_t build(const SwVersionRequest&, uint8_t* out)
{
    return Writer(out, READ_SW_VERSION_REQ).done();
}

size_t build(const SwVersion& r, uint8_t* out)
{
    return Writer(out, READ_SW_VERSION_CFM).u8(r.Version).u8(r.Revision).u8(r.FlashLoaderId).done();
}

size_t build(const WriteConfig& r, uint8_t* out)
{
    return Writer(out, WRITE_CONFIG_REQ)
        .u32(r.FirstProgWord).u32(r.SecondProgWord).u32(r.OffsetAddr).u8(r.Config).done();
}

size_t build(const StatusCfm& r, uint8_t* out)
{
    return Writer(out, r.Primitive).u8(r.Cfm).done();
}

size_t build(const Crc32Request& r, uint8_t* out)
{
    return Writer(out, CALC_CRC32_REQ).u32(r.Addr).u32(r.Length).done();
}

size_t build(const Crc32Cfm& r, uint8_t* out)
{
    return Writer(out, CALC_CRC32_CFM).u32(r.Addr).u32(r.Length).u32(r.Crc32).done();
}

size_t build(const EraseRequest& r, uint8_t* out)
{
    return Writer(out, FLASH_ERASE_REQ).u32(r.Addr).u16(r.EraseCommand).done();
}

size_t build(const EraseCfm& r, uint8_t* out)
{
    return Writer(out, FLASH_ERASE_CFM).u32(r.Addr).u8(r.Cfm).done();
}

size_t build(const BaudrateRequest& r, uint8_t* out)
{
    return Writer(out, SET_BAUDRATE_REQ).u32(r.Baudrate).done();
}

size_t build(const BmcRegRequest& r, uint8_t* out)
{
    return Writer(out, WRITE_BMC_REG_REQ).u32(r.Register).u16(r.Value).done();
}

size_t build(const JumpRequest& r, uint8_t* out)
{
    return Writer(out, JUMP_TO_ADDR_REQ).u32(r.Addr).done();
}

size_t build(const FillRequest& r, uint8_t* out)
{
    return Writer(out, FILL_MEM16_REQ).u32(r.Addr).u16(r.Lg).u16(r.Value).done();
}

size_t build(const ProprietaryRequest& r, uint8_t* out)
{
    return Writer(out, READ_PROPRIETARY_DATA_REQ).u8(r.RequestID).done();
}

size_t build(const ProprietaryData& r, uint8_t* out)
{
    return Writer(out, READ_PROPRIETARY_DATA_CFM)
        .u8(r.RequestID).u8(r.MaxFreqSingle).u8(r.MaxFreqQuad).u8(r.Manufacturer)
        .u16(r.DeviceId).u32(r.TotalSize).u32(r.SectorSize).done();
}

bool parse(const uint8_t* payload, size_t size, ReadRequest& r)
{
    if (!fits(payload, size, ReadRequest::size(), kReadRequests))
        return false;
    r.Primitive = payload[0];
    Reader(payload).u32(r.Addr).u16(r.Lg);
    return true;
}

bool parse(const uint8_t* payload, size_t size, MemoryBlock& r)
{
    if (!fits(payload, size, kDataOffset, kBlocks))
        return false;
    MemoryBlock b;
    b.Primitive = payload[0];
    b.Data = Reader(payload).u32(b.Addr).u16(b.Lg).here();
    if (size < b.size())
        return false;
    r = b;
    return true;
}

bool parse(const uint8_t* payload, size_t size, WriteCfm& r)
{
    if (!fits(payload, size, WriteCfm::size(), kWriteCfms))
        return false;
    r.Primitive = payload[0];
    Reader(payload).u32(r.Addr).u16(r.Lg).u8(r.Cfm);
    return true;
}

bool parse(const uint8_t* payload, size_t size, SwVersionRequest&)
{
    return fits(payload, size, SwVersionRequest::size(), {READ_SW_VERSION_REQ});
}

bool parse(const uint8_t* payload, size_t size, SwVersion& r)
{
    if (!fits(payload, size, SwVersion::size(), {READ_SW_VERSION_CFM}))
        return false;
    Reader(payload).u8(r.Version).u8(r.Revision).u8(r.FlashLoaderId);
    return true;
}

bool parse(const uint8_t* payload, size_t size, WriteConfig& r)
{
    if (!fits(payload, size, WriteConfig::size(), {WRITE_CONFIG_REQ}))
        return false;
    Reader(payload).u32(r.FirstProgWord).u32(r.SecondProgWord).u32(r.OffsetAddr).u8(r.Config);
    return true;
}

bool parse(const uint8_t* payload, size_t size, StatusCfm& r)
{
    if (!fits(payload, size, StatusCfm::size(), kStatusCfms))
        return false;
    r.Primitive = payload[0];
    r.Cfm = payload[1];
    return true;
}

bool parse(const uint8_t* payload, size_t size, Crc32Request& r)
{
    if (!fits(payload, size, Crc32Request::size(), {CALC_CRC32_REQ}))
        return false;
    Reader(payload).u32(r.Addr).u32(r.Length);
    return true;
}

bool parse(const uint8_t* payload, size_t size, Crc32Cfm& r)
{
    if (!fits(payload, size, Crc32Cfm::size(), {CALC_CRC32_CFM}))
        return false;
    Reader(payload).u32(r.Addr).u32(r.Length).u32(r.Crc32);
    return true;
}

bool parse(const uint8_t* payload, size_t size, EraseRequest& r)
{
    if (!fits(payload, size, EraseRequest::size(), {FLASH_ERASE_REQ}))
        return false;
    Reader(payload).u32(r.Addr).u16(r.EraseCommand);
    return true;
}

bool parse(const uint8_t* payload, size_t size, EraseCfm& r)
{
    if (!fits(payload, size, EraseCfm::size(), {FLASH_ERASE_CFM}))
        return false;
    Reader(payload).u32(r.Addr).u8(r.Cfm);
    return true;
}

bool parse(const uint8_t* payload, size_t size, BaudrateRequest& r)
{
    if (!fits(payload, size, BaudrateRequest::size(), {SET_BAUDRATE_REQ}))
        return false;
    Reader(payload).u32(r.Baudrate);
    return true;
}

bool parse(const uint8_t* payload, size_t size, BmcRegRequest& r)
{
    if (!fits(payload, size, BmcRegRequest::size(), {WRITE_BMC_REG_REQ}))
        return false;
    Reader(payload).u32(r.Register).u16(r.Value);
    return true;
}

bool parse(const uint8_t* payload, size_t size, JumpRequest& r)
{
    if (!fits(payload, size, JumpRequest::size(), {JUMP_TO_ADDR_REQ}))
        return false;
    Reader(payload).u32(r.Addr);
    return true;
}

bool parse(const uint8_t* payload, size_t size, FillRequest& r)
{
    if (!fits(payload, size, FillRequest::size(), {FILL_MEM16_REQ}))
        return false;
    Reader(payload).u32(r.Addr).u16(r.Lg).u16(r.Value);
    return true;
}

bool parse(const uint8_t* payload, size_t size, ProprietaryRequest& r)
{
    if (!fits(payload, size, ProprietaryRequest::size(), {READ_PROPRIETARY_DATA_REQ}))
        return false;
    r.RequestID = payload[1];
    return true;
}

bool parse(const uint8_t* payload, size_t size, ProprietaryData& r)
{
    if (!fits(payload, size, ProprietaryData::size(), {READ_PROPRIETARY_DATA_CFM}) || payload[1] != 0)
        return false;
    Reader(payload).u8(r.RequestID).u8(r.MaxFreqSingle).u8(r.MaxFreqQuad).u8(r.Manufacturer)
        .u16(r.DeviceId).u32(r.TotalSize).u32(r.SectorSize);
    return true;
}

} // namespace radio
