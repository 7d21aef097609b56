#include "RemnantRecord.h"
