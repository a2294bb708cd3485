# Test suites whose tests each need a process of their own: a test there leaves state in the
# process that the next one would meet, ends the process, or needs the process's state as it is
# at the start.
set(ORVI_TEST_SUITES_RUN_ALONE
  MemberSharePage  # the share pages' rate limit counts every request of the process
  BranchHostStatus  # reads the process-wide link record untouched; the link's suites leave it stamped
  BranchRequestRooms  # counts the process-wide request rooms; an earlier test's late connection may hold one
  # These measure the process's resident memory: another test's threads and freed blocks would
  # count in their figures.
  Password
  HostileInput
  SpooledBodies
  FreeMemory
)
