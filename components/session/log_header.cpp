/*
 * Writes the opening block of a session's log: the program's version record, then the options the
 * session runs with. Small lookup functions put a readable name beside some of the numeric
 * options. Output goes through LogPrintf, so nothing appears while LogOn is clear, and the log
 * file has to be open beforehand for the block to reach it.
 */
#include "log_header.h"

#include "log.h"
#include "session.h"
#include "version.h"

namespace {

// A null pointer for %s is undefined in C, so a name left unset is shown as a fixed word.
const char* Text(const char* text)
{
    return text ? text : "(null)";
}

const char* EraseMethodName(uint32_t method)
{
    static const char* const names[] = {" (CHIP_ERASE_METHOD)", " (SECTOR_ERASE_METHOD)",
                                        " (PATCH_ERASE_METHOD)", " (SKIP_ERASE_METHOD)"};
    // The names stand in the order of the method numbers, with SKIP_ERASE_METHOD as the last
    // index. The parameter is unsigned, so one upper bound is enough.
    return method <= SKIP_ERASE_METHOD ? names[method] : " (## Unknown method ##)";
}

const char* FrequencyName(int32_t frequency)
{
    static const char* const names[] = {"FREQ_10_368MHZ", "FREQ_20_736MHZ", "FREQ_24MHZ",
                                        "FREQ_12MHZ", "FREQ_26MHZ"};
    // Auto-detect has no entry in the table, so it is answered before the index test.
    if (frequency == FREQ_AUTO_DETECT)
        return "FREQ_AUTO_DETECT";
    return frequency >= 0 && frequency <= FREQ_26MHZ ? names[frequency] : "## UNKNOWN !! ##";
}

const char* ResetModeName(uint32_t mode)
{
    static const char* const names[] = {"(SW_RESET_MODE) ", "(POWER_OFF_RESET_MODE) ",
                                        "(JUMP2START_ADDR_MODE) ", "(DO_NOT_RESET_MODE) "};
    // The masked bits alone choose the name, as the same word also carries VERIFY_ONLY_MODE. There
    // is no range test: RESET_MODE_MASK must not let through an index above 3.
    return names[mode & RESET_MODE_MASK];
}

const char* PatchOperationName(uint32_t operation)
{
    static const char* const names[] = {"WR16", "RD16", "WR32", "RD32"};
    // Null marks an unknown operation, and WritePatchCode then leaves that entry out.
    return operation <= RD32 ? names[operation] : nullptr;
}

void WriteRule(FlashLoaderSession* session)
{
    LogPrintf(session, "\n---------------------------------------------------------------");
}

void WriteVersion(FlashLoaderSession* session)
{
    const VersionRecord& v = DR9_VERSION;
    LogPrintf(session, "\n===============================================================");
    LogPrintf(session, "\n%-63s", " DR9 Flashloader Log file");
    WriteRule(session);
    LogPrintf(session, "\n Name.....................: %s", v.Name);
    LogPrintf(session, "\n CapabilityVersion........: %u", v.CapabilityVersion);
    LogPrintf(session, "\n Version..................: %d.%d", int(v.Major), int(v.Minor));
    LogPrintf(session, "\n FlashLoader Project Id...: %u", v.FlashLoaderProjectId);
    LogPrintf(session, "\n Build....................: %02d %02d/%02d %02d:%02d:%02d", int(v.BuildYear),
              int(v.BuildMonth), int(v.BuildDay), int(v.BuildHour), int(v.BuildMinute), int(v.BuildSecond));
    WriteRule(session);
}

void WritePatchCode(FlashLoaderSession* session)
{
    const ProgramOptions& o = session->Options;
    if (o.PatchCodeCount == 0) {
        LogPrintf(session, "\n PatchCodeStr.............: NONE ");
        return;
    }
    LogPrintf(session, "\n PatchCode................:  ");
    // PatchCode must hold at least PatchCodeCount entries. The heading above stays even when no
    // entry has a known operation.
    for (uint32_t i = 0; i < o.PatchCodeCount; ++i) {
        const PatchCodeEntry& entry = o.PatchCode[i];
        if (const char* name = PatchOperationName(entry.Operation))
            LogPrintf(session, "\n                            %s(%08X,%08X)", name, entry.Address, entry.Data);
    }
}

void WriteOptions(FlashLoaderSession* session)
{
    const ProgramOptions& o = session->Options;
    // A separate LogPrintf call for an option keeps the 511-character cut within its own line: a
    // very long file name loses its end, and the next option still starts on a new line.
    LogPrintf(session, "\n SessionId................: %u     ", o.SessionId);
    LogPrintf(session, "\n Comport..................: %u     ", uint32_t(o.Comport));
    LogPrintf(session, "\n Baudrate.................: %u     ", o.Baudrate);
    LogPrintf(session, "\n IntelHexFileName.........: %s     ", Text(o.IntelHexFileName));
    LogPrintf(session, "\n HexFileStartAddress......: 0x%08X", o.HexFileStartAddress);
    LogPrintf(session, "\n HexFileSize..............: 0x%08X", o.HexFileSize);
    LogPrintf(session, "\n StartAddressIsHardCoded..: %d     ", int(o.StartAddressIsHardCoded));
    LogPrintf(session, "\n HardCodedStartAddress....: 0x%08X", o.HardCodedStartAddress);
    LogPrintf(session, "\n OnlyProgramInUseRegions..: %d %s", int(o.OnlyProgramInUseRegions),
              EraseMethodName(o.OnlyProgramInUseRegions));
    LogPrintf(session, "\n DontChangeInfoBlocks.....: %d     ", int(o.DontChangeInfoBlocks));
    // Without a file name for the read-back, its address and size are left out too.
    if (o.ReadBackBinFileName) {
        LogPrintf(session, "\n ReadBackBinFileName......: %s     ", o.ReadBackBinFileName);
        LogPrintf(session, "\n ReadBackStartAddress.....: 0x%08X", o.ReadBackStartAddress);
        LogPrintf(session, "\n ReadBackSize.............: 0x%08X", o.ReadBackSize);
    }
    if (const char* target = TargetName(o.Target))
        LogPrintf(session, "\n Target...................: %s     ", target);
    else
        LogPrintf(session, "\n Target...................: %u (## UNKNOWN TARGET TYPE! ##)", o.Target);
    LogPrintf(session, "\n TargetFreq...............: %s", FrequencyName(o.TargetFreq));
    LogPrintf(session, "\n ProgressCallBackFunc.....:    ");
    LogPrintf(session, "\n LogFileName..............: %s ", Text(o.LogFileName));
    // LogPrintf writes this line only while LogOn is set, so a log that shows it also shows
    // "(LogOn)".
    LogPrintf(session, "\n MailLogSetup.............: %08X %s%s", o.MailLogSetup,
              (o.MailLogSetup & LogOn) ? "(LogOn) " : "",
              (o.MailLogSetup & DontLogLargeData) ? "(DontLogLargeData) " : "");
    LogPrintf(session, "\n OptionalConfig.ResetMode.: %08X %s%s", o.OptionalConfig.ResetMode,
              ResetModeName(o.OptionalConfig.ResetMode),
              (o.OptionalConfig.ResetMode & VERIFY_ONLY_MODE) ? "(VERIFY FLASH/HEXFILE) " : "");
    LogPrintf(session, "\n ScreenLogOn..............: %d     ", int(o.ScreenLogOn));
    LogPrintf(session, "\n DebugRawDataLogOn........: %d     ", int(o.DebugRawDataLogOn));
    LogPrintf(session, "\n FlashMemoryIsRAM.........: %d     ", int(o.FlashMemoryIsRAM));
    WritePatchCode(session);
}

} // namespace

// The block starts with a line break and ends without one, so a LogLine can follow directly. The
// options are logged as they stand at this call; later changes to them do not show here.
void WriteLogHeader(FlashLoaderSession* session)
{
    WriteVersion(session);
    WriteOptions(session);
    LogPrintf(session, "\n================================================================");
}
