// The per-request reset of the core's working records.
//
// Every working record of the core (issue header, maturity table, engine
// tables, report state, ...) is thread_local: each serving thread has its
// own copy. The host calls ResetWorkingRecords() at the start of every
// request so that nothing of an earlier request on the same thread
// survives: it value-initialises every record of the calling thread (every
// number 0, every switch off, every text empty, every date year 0). It
// touches only the calling thread's records.
#pragma once

void ResetWorkingRecords();
