// What play_test's doubles of the shared state recorded (see play_test_state.cpp).
#pragma once

#include <string>
#include <vector>

#include "launcher/main/state.h"

namespace launcher {

// The fields a paint would have shown at one repaint request.
struct Shown {
  std::string info;
  bool infoErr = false;
  double progress = -1;
};

// Initial state again, and nothing recorded.
void resetRecorded();
// Every repaint request so far, in order.
std::vector<Shown> shown();
// How many close requests were made.
int closeRequested();

}  // namespace launcher
