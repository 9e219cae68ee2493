#pragma once

#include <QByteArray>

// What a request's Accept-Encoding allows an answer to be coded with.
namespace broadcast::http {

// True when the field (its values joined as one list) accepts gzip: a list
// of codings, each with an optional weight ";q=", in any case. gzip (or its
// old name x-gzip), or else "*", must have a weight above 0, and no lower
// than identity's where identity is named. A coding named more than once
// has its lowest weight; an item that is not well formed counts for
// nothing. No field, an empty one or identity alone means no coding.
bool acceptsGzip(const QByteArray& acceptEncoding);

} // namespace broadcast::http
