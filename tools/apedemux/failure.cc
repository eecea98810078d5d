/*
 * Builds a failure's JSON, keeping offsetBytes as null when no offset is known.
 */
#include "tools/apedemux/failure.h"

Json Failure::ToJson() const {
  Json j;
  j["check"] = check;
  j["message"] = message;
  if (offset) {
    j["offsetBytes"] = *offset;
  } else {
    j["offsetBytes"] = nullptr;
  }
  return j;
}
