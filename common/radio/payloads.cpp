/*
 * Turns records into payload bytes and back from one field list per record. build() has a Writer
 * visit the Layout's fields, parse() a Reader, so both directions share order and widths.
 * MemoryBlock goes its own way for the data behind its fields, whose size depends on Lg and the
 * code. The accepted codes in the layouts also answer is_read() and echoes_address(). Sizes are
 * checked on parsing only; when building, the caller provides the room.
 */
#include "radio/payloads.h"

#include "radio/bytes.h"

#include <algorithm>
#include <cstring>
#include <initializer_list>

namespace radio {

namespace {

// Appends fields at n_ without a bounds check. The argument's type picks the overload and so the
// width in the payload: changing a record field from uint16_t to uint32_t shifts everything behind
// it, and the record's size() must follow.
class Writer {
public:
    Writer(uint8_t* out, uint8_t code) : out_(out) { out_[n_++] = code; }
    void operator()(uint8_t v) { out_[n_++] = v; }
    void operator()(uint16_t v) { put_le16(out_ + n_, v); n_ += 2; }
    void operator()(uint32_t v) { put_le32(out_ + n_, v); n_ += 4; }
    void bytes(const uint8_t* p, size_t size)
    {
        // An empty block may have a null Data, which memcpy must not be given even for 0 bytes.
        if (size)
            std::memcpy(out_ + n_, p, size);
        n_ += size;
    }
    size_t done() const { return n_; }

private:
    uint8_t* out_;
    size_t n_ = 0;
};

class Reader {
public:
    // Starts behind the code byte, which read_fields() looks at itself. Like the Writer it checks
    // no bounds, so the size test has to come before the first field is read.
    explicit Reader(const uint8_t* payload) : p_(payload + 1) {}
    void operator()(uint8_t& v) { v = *p_++; }
    void operator()(uint16_t& v) { v = get_le16(p_); p_ += 2; }
    void operator()(uint32_t& v) { v = get_le32(p_); p_ += 4; }
    const uint8_t* here() const { return p_; }

private:
    const uint8_t* p_;
};

// A record with one code of its own.
template <uint8_t Code>
struct OneCode {
    template <class S>
    static uint8_t code(const S&) { return Code; }
    // These records have no Primitive field, so there is nothing to store.
    template <class S>
    static void set_code(S&, uint8_t) {}
    static bool accepts(uint8_t code) { return code == Code; }
    template <class S>
    static bool valid(const S&) { return true; }
};

// A record whose Primitive field holds one of several codes.
template <uint8_t... Codes>
struct AnyOf {
    template <class S>
    static uint8_t code(const S& s) { return s.Primitive; }
    // Keeps the received code in the record, so that a caller can tell a READ_MEM8_CFM from a
    // READ_MEM32_CFM after parsing.
    template <class S>
    static void set_code(S& s, uint8_t code) { s.Primitive = code; }
    static bool accepts(uint8_t code) { return ((code == Codes) || ...); }
    template <class S>
    static bool valid(const S&) { return true; }
};

// Each layout names its code(s) and visits its fields in payload order, for build and parse alike.
template <class T>
struct Layout;

template <>
struct Layout<ReadRequest> : AnyOf<READ_MEM8_REQ, READ_MEM16_REQ, READ_MEM32_REQ, READ_PROG_MEM16_REQ> {
    // S is const when building and plain when parsing, and f is the Writer or the Reader. The
    // order of the calls is the order in the payload.
    template <class S, class F>
    static void fields(S& s, F&& f) { f(s.Addr); f(s.Lg); }
};

template <>
struct Layout<MemoryBlock> : AnyOf<READ_MEM8_CFM, READ_MEM16_CFM, READ_MEM32_CFM, READ_PROG_MEM16_CFM,
                                   WRITE_MEM8_REQ, WRITE_MEM16_REQ, WRITE_MEM32_REQ, PROG_FLASH_REQ> {
    // Data is left out here because its size is known only once Lg and the code are; the
    // MemoryBlock versions of build() and parse() handle it.
    template <class S, class F>
    static void fields(S& s, F&& f) { f(s.Addr); f(s.Lg); }
};

template <>
struct Layout<WriteCfm> : AnyOf<WRITE_MEM8_CFM, WRITE_MEM16_CFM, WRITE_MEM32_CFM, PROG_FLASH_CFM, FILL_MEM16_CFM> {
    template <class S, class F>
    static void fields(S& s, F&& f) { f(s.Addr); f(s.Lg); f(s.Cfm); }
};

template <>
struct Layout<SwVersionRequest> : OneCode<READ_SW_VERSION_REQ> {
    template <class S, class F>
    static void fields(S&, F&&) {}
};

template <>
struct Layout<SwVersion> : OneCode<READ_SW_VERSION_CFM> {
    template <class S, class F>
    static void fields(S& s, F&& f) { f(s.Version); f(s.Revision); f(s.FlashLoaderId); }
};

template <>
struct Layout<WriteConfig> : OneCode<WRITE_CONFIG_REQ> {
    // The offsets are 1, 5, 9 and 13, which with the one-byte Config makes the 14 bytes of size().
    template <class S, class F>
    static void fields(S& s, F&& f) { f(s.FirstProgWord); f(s.SecondProgWord); f(s.OffsetAddr); f(s.Config); }
};

template <>
struct Layout<StatusCfm> : AnyOf<WRITE_CONFIG_CFM, SET_BAUDRATE_CFM, WRITE_BMC_REG_CFM, JUMP_TO_ADDR_CFM> {
    template <class S, class F>
    static void fields(S& s, F&& f) { f(s.Cfm); }
};

template <>
struct Layout<Crc32Request> : OneCode<CALC_CRC32_REQ> {
    template <class S, class F>
    static void fields(S& s, F&& f) { f(s.Addr); f(s.Length); }
};

template <>
struct Layout<Crc32Cfm> : OneCode<CALC_CRC32_CFM> {
    template <class S, class F>
    static void fields(S& s, F&& f) { f(s.Addr); f(s.Length); f(s.Crc32); }
};

template <>
struct Layout<EraseRequest> : OneCode<FLASH_ERASE_REQ> {
    template <class S, class F>
    static void fields(S& s, F&& f) { f(s.Addr); f(s.EraseCommand); }
};

template <>
struct Layout<EraseCfm> : OneCode<FLASH_ERASE_CFM> {
    template <class S, class F>
    static void fields(S& s, F&& f) { f(s.Addr); f(s.Cfm); }
};

template <>
struct Layout<BaudrateRequest> : OneCode<SET_BAUDRATE_REQ> {
    template <class S, class F>
    static void fields(S& s, F&& f) { f(s.Baudrate); }
};

template <>
struct Layout<BmcRegRequest> : OneCode<WRITE_BMC_REG_REQ> {
    template <class S, class F>
    static void fields(S& s, F&& f) { f(s.Register); f(s.Value); }
};

template <>
struct Layout<JumpRequest> : OneCode<JUMP_TO_ADDR_REQ> {
    template <class S, class F>
    static void fields(S& s, F&& f) { f(s.Addr); }
};

template <>
struct Layout<FillRequest> : OneCode<FILL_MEM16_REQ> {
    template <class S, class F>
    static void fields(S& s, F&& f) { f(s.Addr); f(s.Lg); f(s.Value); }
};

template <>
struct Layout<ProprietaryRequest> : OneCode<READ_PROPRIETARY_DATA_REQ> {
    template <class S, class F>
    static void fields(S& s, F&& f) { f(s.RequestID); }
};

template <>
struct Layout<ProprietaryData> : OneCode<READ_PROPRIETARY_DATA_CFM> {
    template <class S, class F>
    static void fields(S& s, F&& f)
    {
        // DeviceId lands at offset 5, TotalSize at 7 and SectorSize at 11. None of them is
        // aligned, which does no harm as the fields are moved byte by byte.
        f(s.RequestID); f(s.MaxFreqSingle); f(s.MaxFreqQuad); f(s.Manufacturer);
        f(s.DeviceId); f(s.TotalSize); f(s.SectorSize);
    }
    // Hides the valid() of OneCode, which takes every record. It can only run after the fields are
    // read, since RequestID is one of them.
    static bool valid(const ProprietaryData& s) { return s.RequestID == 0; }
};

// Writes the code and the fields; returns the writer for a tail.
template <class T>
Writer write_fields(const T& record, uint8_t* out)
{
    Writer w(out, Layout<T>::code(record));
    Layout<T>::fields(record, w);
    // The returned copy keeps the position, so a tail continues right behind the last field.
    return w;
}

// Reads the code and the fields of a payload that holds at least need bytes.
template <class T>
bool read_fields(const uint8_t* payload, size_t size, size_t need, T& record, Reader& reader)
{
    // The order matters: payload[0] may be read only once the pointer and the size are known to be
    // good. Every need passed in is at least 1.
    if (!payload || size < need || !Layout<T>::accepts(payload[0]))
        return false;
    Layout<T>::set_code(record, payload[0]);
    Layout<T>::fields(record, reader);
    return Layout<T>::valid(record);
}

} // namespace

template <class T>
size_t build(const T& record, uint8_t* out)
{
    return write_fields(record, out).done();
}

template <class T>
bool parse(const uint8_t* payload, size_t size, T& record)
{
    // Parsing into a local record leaves the caller's untouched on failure.
    T r;
    Reader reader(payload);
    if (!read_fields(payload, size, T::size(), r, reader))
        return false;
    record = r;
    return true;
}

template <>
size_t build(const MemoryBlock& record, uint8_t* out)
{
    Writer w = write_fields(record, out);
    // The bytes are copied as they stand, so Data must already be little-endian. A PROG_FLASH_REQ
    // with Lg 1024 takes 7 + 2048 = 2055 bytes, exactly kMaxPayload.
    w.bytes(record.Data, record.data_size());
    return w.done();
}

template <>
bool parse(const uint8_t* payload, size_t size, MemoryBlock& record)
{
    MemoryBlock r;
    Reader reader(payload);
    // Two size tests are needed: the first makes sure that Lg can be read, the second uses it. A
    // PROG_FLASH_REQ with Lg 3 needs 7 + 6 = 13 bytes, so one of 12 is refused.
    if (!read_fields(payload, size, kDataOffset, r, reader) || size < r.size())
        return false;
    // The data is not copied, so the payload must outlive the use of the record.
    r.Data = reader.here();
    record = r;
    return true;
}

bool is_read(uint8_t request)
{
    return Layout<ReadRequest>::accepts(request);
}

bool echoes_address(uint8_t request)
{
    // The confirm layouts that begin with the address.
    const uint8_t confirm = confirm_of(request);
    // is_request() is needed because MemoryBlock also accepts requests: WRITE_CONFIG_CFM (16) plus
    // one is PROG_FLASH_REQ (17) and would pass otherwise.
    return is_request(request)
        && (Layout<MemoryBlock>::accepts(confirm) || Layout<WriteCfm>::accepts(confirm)
            || Layout<Crc32Cfm>::accepts(confirm) || Layout<EraseCfm>::accepts(confirm));
}

// The templates are defined in this file, so other files can link only to what is instantiated
// here. A new record needs a Layout and a line below; MemoryBlock needs none, as its full
// specializations are already definitions.
#define RADIO_PAYLOAD(T) \
    template size_t build(const T&, uint8_t*); \
    template bool parse(const uint8_t*, size_t, T&);

RADIO_PAYLOAD(ReadRequest)
RADIO_PAYLOAD(WriteCfm)
RADIO_PAYLOAD(SwVersionRequest)
RADIO_PAYLOAD(SwVersion)
RADIO_PAYLOAD(WriteConfig)
RADIO_PAYLOAD(StatusCfm)
RADIO_PAYLOAD(Crc32Request)
RADIO_PAYLOAD(Crc32Cfm)
RADIO_PAYLOAD(EraseRequest)
RADIO_PAYLOAD(EraseCfm)
RADIO_PAYLOAD(BaudrateRequest)
RADIO_PAYLOAD(BmcRegRequest)
RADIO_PAYLOAD(JumpRequest)
RADIO_PAYLOAD(FillRequest)
RADIO_PAYLOAD(ProprietaryRequest)
RADIO_PAYLOAD(ProprietaryData)

} // namespace radio
