#pragma once

// The archive files, by job: where they live (ArchivePaths), the stream form (ArchiveCodec), the
// durable write with its backup (DurableWriter), and reading with its fall-backs (ArchiveLoad).
#include "ArchiveCodec.h"
#include "ArchiveLoad.h"
#include "ArchivePaths.h"
#include "DurableWriter.h"
