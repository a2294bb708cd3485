// The fake open-data catalogue as a program, for the console's browser flows: prints
// "<url> <CA file>" on one line, then serves until its standard input closes.
#include <cstdio>
#include <iostream>
#include <string>

#include "support/fake_catalogue.h"

int main() {
  testing_support::FakeCatalogue catalogue;
  std::cout << catalogue.url() << ' ' << catalogue.ca_file() << std::endl;
  for (std::string line; std::getline(std::cin, line);) {
  }
  return 0;
}
