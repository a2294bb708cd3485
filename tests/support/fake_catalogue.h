// A stand-in for the government open-data catalogue: HTTPS on 127.0.0.1 with a certificate of a
// test authority made when it starts, answering the dataset API of the seven payroll tables and
// serving synthetic tables with the official member and column names. The dataset answers name
// the current Republic of China year of the program clock (and the year before), so a test that
// moves the clock moves the catalogue with it. Any dataset answer or file can be replaced.
#pragma once

#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/fake_cloud.h"
#include "support/temp_dir.h"
#include "support/test_tls.h"

namespace testing_support {

struct CatalogueFile {
  int status = 200;
  std::string body;
  std::chrono::milliseconds delay{0};  // before the head
  std::string location;                // sent as "Location:" (with a 3xx status)
};

// One entry of a dataset's distribution.
struct CatalogueEntry {
  std::string description;
  std::string format;  // "JSON", "CSV", or another spelling that must not match
  std::string path;    // on this catalogue, e.g. "/files/labor_grade/current"
};

class FakeCatalogue {
 public:
  FakeCatalogue();

  // "https://127.0.0.1:<port>", and the PEM file of the authority that signed its certificate.
  std::string url() const { return server_.url(); }
  std::string ca_file() const { return ca_file_; }
  // Points the program at this catalogue (the product-key values; the registry must be in memory
  // or in a test file).
  void use_in_registry() const;

  // The file a key's current-year entry leads to, and its address.
  static std::string current_path(std::string_view key);
  // Replaces that file, or any file by its path.
  void set_file(std::string_view key, CatalogueFile file);
  void set_file_at(std::string path, CatalogueFile file);
  // Replaces a key's dataset answer with these entries, or with raw text.
  void set_entries(std::string_view key, const std::vector<CatalogueEntry>& entries);
  void set_dataset_text(std::string_view key, std::string text);
  // Back to the default answers and files.
  void reset();

  std::vector<CloudRequest> requests() const { return server_.requests(); }

  // The synthetic table of a key, valid for its reader, and the table's size in records.
  static std::string table(std::string_view key);
  // The current Republic of China year of the program clock.
  static int roc_year();

 private:
  std::optional<CloudAnswer> answer(const CloudRequest& request) const;
  std::string default_dataset(std::string_view key) const;

  TestAuthority authority_;
  TempDir dir_;
  std::string ca_file_;
  FakeCloud server_;
  mutable std::mutex mutex_;
  std::map<std::string, CatalogueFile, std::less<>> files_;
  std::map<std::string, std::string, std::less<>> datasets_;  // by key
};

}  // namespace testing_support
