#pragma once

// Files of no name refused, as on a file system that makes none: open with O_TMPFILE fails with
// EOPNOTSUPP. A program that links dr9_unnamed_file_refusal has its calls of open pass through
// here (the linker wraps them); until refused they go on unchanged.
void RefuseUnnamedFiles(bool refuse);
