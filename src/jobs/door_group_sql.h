// The SQL condition, shared by the sync status and the job progress views, that a card machine
// lies in no door group while people are limited to door groups (so a sync writes nobody there).
// KEY is the column holding the card machine's key; a macro, because both views splice it into a
// compile-time statement text.
#pragma once

#define JOBS_NO_DOOR_GROUP_SQL(KEY)                                                                           \
  "((SELECT COUNT(*) FROM configured_devices x WHERE x.retired_at IS NULL)>1 "                                \
  " AND EXISTS(SELECT 1 FROM user_access ua JOIN access_groups g ON g.id=ua.group_id WHERE g.builtin!='all') " \
  " AND NOT EXISTS(SELECT 1 FROM access_group_devices gd JOIN access_groups g ON g.id=gd.group_id "            \
  "   WHERE g.builtin!='all' AND gd.device_key=" KEY " AND gd.door_bits!=0) "                                  \
  " AND NOT EXISTS(SELECT 1 FROM user_access ua JOIN access_groups g ON g.id=ua.group_id WHERE g.builtin='all'))"
