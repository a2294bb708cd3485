#include "punch_export/punch_export.h"

namespace punch_export {

// Filled by punch export: no punch file is written yet, so no date needs keeping.
void auto_punch_export_worker(db::Connect) {}
void queue_punch_export_date(std::string) {}

}  // namespace punch_export
