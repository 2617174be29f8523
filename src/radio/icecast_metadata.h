// The title of an MP3 mount, as Icecast's listeners see it in the stream
// (ICY StreamTitle): set by a request of its own to the server's
// /admin/metadata with the source's credentials, while the source streams.
// The request is made apart from the socket, so that what goes into it is
// tested: the title and the mount are URL-encoded, whatever they hold.
#ifndef QUINDELIA_RADIO_ICECAST_METADATA_H_
#define QUINDELIA_RADIO_ICECAST_METADATA_H_

#include <string>

#include "radio/stream_url.h"

/// `text` with every byte but A-Z a-z 0-9 - . _ ~ written as %XX.
std::string url_encoded(const std::string& text);

/// "Basic …": the source user's credentials for an HTTP request.
std::string source_authorization(const std::string& password);

/// The request that makes `title` the title of the mount of `url`, with
/// the credentials `authorization` (see source_authorization).
std::string metadata_request(const StreamUrl& url, const std::string& authorization,
                             const std::string& title);

/// Sends `request` to the server whose address the connected socket `fd`
/// is connected to, on a connection of its own, and reads its answer, all
/// within `seconds`. False with `why` set unless the server answers 200.
bool send_metadata_request(int fd, const std::string& request, double seconds, std::string* why);

#endif  // QUINDELIA_RADIO_ICECAST_METADATA_H_
