// Console routes of enrollment at readers: the swipes of a card machine, the position lists, one
// position's status, the batch card change with its preview and the rename of a person.
#pragma once

#include "api/context.h"

namespace api {

// GET /api/enroll (`device`, `since`): {"ok","since","cards"}; without `since` the cursor to
// start from and no cards.
RouteResult read_enroll_swipes(const HttpRequest& req, RequestContext& ctx);

// GET /api/enroll/positions, /api/enroll/reserved, /api/enroll/unregistered: 500 on a failed read.
RouteResult list_enroll_positions(const HttpRequest& req, RequestContext& ctx);
RouteResult list_reserved_positions(const HttpRequest& req, RequestContext& ctx);
RouteResult list_unregistered_cards(const HttpRequest& req, RequestContext& ctx);

// GET /api/enroll/person (`user_no`, or else `card_tag`): {"ok":true,"person":{…}}.
RouteResult read_enroll_person(const HttpRequest& req, RequestContext& ctx);

// POST /api/enroll/cards/preview (`entries`) and /api/enroll/cards/apply (`entries`, `token`).
RouteResult preview_enroll_cards(const HttpRequest& req, RequestContext& ctx);
RouteResult apply_enroll_cards(const HttpRequest& req, RequestContext& ctx);

// POST /api/enroll/name (`user_no`, `person_id`, `expected`, `name`): {"ok":true,"person":{…}}.
RouteResult rename_enrolled_person(const HttpRequest& req, RequestContext& ctx);

}  // namespace api
