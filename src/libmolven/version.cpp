/*
 * Reports the version built into the library, as text and as a number.
 */
#include "molven/molven.h"

extern "C" {

MOLVEN_API const char* molven_version_string(void) { return MOLVEN_VERSION_STRING; }

MOLVEN_API unsigned molven_version_number(void) { return MOLVEN_VERSION_NUMBER; }

}
