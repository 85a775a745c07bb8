// Must not compile: the link knows nothing of scripts or steps.
#include "engine/comand_class.h"
