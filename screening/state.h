// The screening run's working state: what the capture, the record and the lists told us.
#pragma once

#include <cstdint>

#include "support/text.h"

struct ScreeningStateRecord {
  String capturedNumber;
  bool isPrivate = false;
  bool noCallerId = false;
  bool dropLine = false;
  bool isVip = false;
  bool isBadNumber = false;
  bool isBadName = false;
  Text<35> recordName;
  Text<35> recordNameUpper;
  Text<35> handle;
  Text<25> location;
  Text<15> voicePhone;
  Text<15> dataPhone;
  std::uint16_t recordLevel = 0;
  std::uint16_t callCount = 0;
  String oldLevelText;
  String accessStatus;
};
extern ScreeningStateRecord ScreeningState;

// Tests: every string empty, every number 0, every flag false.
void ResetScreeningState();
