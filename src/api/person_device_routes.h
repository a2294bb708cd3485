// Console routes that act on people beyond the register: clearing a position on one card machine,
// uploading a person now, disabling and deleting people, and the delayed batch deletion with its
// undo. Every answer is "200 OK" JSON.
#pragma once

#include "api/context.h"
#include "jobs/person_devices.h"

namespace api {

// POST /api/user/clear (`user_no`, `device`): {"ok","msg"}.
RouteResult clear_person_from_devices(const HttpRequest& req, RequestContext& ctx);

// POST /api/user/upload (`user_no`, `preview_token`): {"ok","msg","targets"}, a refusal
// {"ok":false,"msg"}.
RouteResult upload_person(const HttpRequest& req, RequestContext& ctx);

// POST /api/user/disable (`user_nos`): the apply-job answer, or {"ok","msg"}.
RouteResult disable_people(const HttpRequest& req, RequestContext& ctx);

// POST /api/user/delete (`user_no`, `name`): {"job","msg","offline","ok","queued"}, or {"ok","msg"}.
RouteResult delete_person(const HttpRequest& req, RequestContext& ctx);
// The person delete route's answer to its outcome; the member recycle answers the same.
RouteResult person_delete_answer(const base::Outcome<jobs::QueuedChange>& done);

// POST /api/users/batch-delete (`user_nos`): {"count","msg","ok","seconds","token","user_nos"}.
RouteResult request_batch_delete(const HttpRequest& req, RequestContext& ctx);

// POST /api/users/batch-delete/undo (`token`): {"count","msg","ok"}.
RouteResult undo_batch_delete(const HttpRequest& req, RequestContext& ctx);

// POST /api/user/preview (`user_no`): what an upload would write, the last uploads and the blocker.
RouteResult preview_person_upload(const HttpRequest& req, RequestContext& ctx);

// POST /api/user/set-card: needs `people` or `access` ("403 Forbidden" otherwise);
// {"msg","ok","person"}.
RouteResult set_person_card(const HttpRequest& req, RequestContext& ctx);

}  // namespace api
