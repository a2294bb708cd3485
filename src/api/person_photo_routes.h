// People's photos and QR cards: read by the people pages and by employees for themselves.
#pragma once

#include "api/context.h"

namespace api {

// GET /api/people/photos?users=3,5,7
RouteResult list_person_thumbs(const HttpRequest& req, RequestContext& ctx);
// GET /api/people/photo?user_no=
RouteResult read_person_photo(const HttpRequest& req, RequestContext& ctx);
// POST /api/people/photo: user_no, photo, thumb (Base64 JPEG)
RouteResult store_person_photo(const HttpRequest& req, RequestContext& ctx);
// POST /api/people/photo/delete: user_no
RouteResult remove_person_photo(const HttpRequest& req, RequestContext& ctx);
// GET /api/self/photo: the linked person's photo and whether an own upload is open.
RouteResult read_own_photo(const HttpRequest& req, RequestContext& ctx);
// POST /api/self/photo: photo, thumb
RouteResult store_own_photo(const HttpRequest& req, RequestContext& ctx);
// GET /api/people/card-qr?user_no=
RouteResult read_person_card(const HttpRequest& req, RequestContext& ctx);
// POST /api/people/qr-card-number: a free QR-only card number proposed, nothing stored.
RouteResult propose_qr_card_number(const HttpRequest& req, RequestContext& ctx);
// GET /api/self/card-qr
RouteResult read_own_card(const HttpRequest& req, RequestContext& ctx);

}  // namespace api
