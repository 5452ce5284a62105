#include "agw/AX25Codec.h"
