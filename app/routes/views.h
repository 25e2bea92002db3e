// Views: everything a page handler answers with, in one include.
//
// Pages are mustache templates compiled into the program (template_pool.h),
// rendered inside the shared layout (page_assembly.h); every other answer —
// redirects, JSON, files, bare text and error pages — is in responses.h. A
// file that needs only part of this (the server's status pages, the app's
// template check) includes that part alone.
#pragma once

#include "app/routes/page_assembly.h"
#include "app/routes/responses.h"
#include "app/routes/template_pool.h"
