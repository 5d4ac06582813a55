#pragma once

struct FlashLoaderSession;

// The log file's header: the version record and the session's options, one per line.
void WriteLogHeader(FlashLoaderSession* session);
