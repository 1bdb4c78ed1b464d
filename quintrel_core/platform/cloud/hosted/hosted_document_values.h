#pragma once

#include "quintrel_core/platform/json.h"

#include <QtCore/QString>
#include <QtCore/QStringList>

namespace quintrel {

// Document data as the hosted document service's REST protocol types it: integers as decimal
// texts, doubles, timestamps as RFC 3339 texts with microseconds, maps and arrays, nulls. Key
// order is kept both ways. Sentinels are not values: the writer turns them into transforms
// and masks before encoding.

// A map of document data as the protocol's "fields". Throws CloudBackendException
// "invalid-argument" for a sentinel.
Json hostedFieldsOf(const Json &data);
Json hostedValueOf(const Json &value);

// The service's "fields" as document data. What the service sends is outside input: a value
// of an unknown or ill-formed kind, or nesting deeper than the service allows, throws
// CloudBackendException "data-loss". References come back as their document path, bytes as
// their base64 text, geographic points as maps of "latitude" and "longitude".
Json dataOfHostedFields(const Json &fields);
Json dataOfHostedValue(const Json &value);

// A field path of the protocol: segments that are not plain identifiers quoted in backticks.
QString hostedFieldPath(const QStringList &segments);

// "2024-05-01T10:00:00.123456Z" and back; the service's nanoseconds are cut to microseconds.
QString hostedTimestampText(qint64 micros);
std::optional<qint64> hostedTimestampMicros(const QString &text);

} // namespace quintrel
