#include "ArchiveFile.h"
