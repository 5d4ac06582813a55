#include "engine.h"

#include "hexfile/hexfile.h"
#include "session/log.h"
#include "session/session.h"

int LoadHexFile(FlashLoaderSession* session, HexImage& hex)
{
    const char* name = session->Options.IntelHexFileName;
    const int r = LoadIntelHexFile(name, hex);
    // Taken as it is, as ever; but a file cut at a line boundary reads as a whole shorter image.
    if (r == 0 && !hex.EndRecord)
        ReportText(session, "WARNING: %s has no end-of-file record: it may be cut short", name);
    return r;
}
