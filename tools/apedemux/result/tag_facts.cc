/*
 * Decodes a tag item's value type.
 */
#include "tools/apedemux/result/tag_facts.h"

// Relies on ApeItemType's order: flags 2 give 1, kBinary.
ApeItemType TypeOf(const ApeTagItem& item) { return static_cast<ApeItemType>((item.flags >> 1) & 3); }
