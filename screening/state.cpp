/*
 * Holds the one shared screening record; assigning a fresh one resets it.
 */
#include "screening/state.h"

ScreeningStateRecord ScreeningState;

void ResetScreeningState() {
  ScreeningState = ScreeningStateRecord{};
}
