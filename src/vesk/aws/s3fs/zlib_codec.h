// A zlib-format (RFC 1950) decompressor for the earlier stored-object formats, as strict as the
// bzip2 one (bz2.h): damaged data raises IOError "Error %d while decompressing data: %s",
// a stream without its end IOError "Compressed data ended before the end-of-stream marker was
// reached", and non-empty data after the end IOError "Data found after the end of the
// compressed stream".
#pragma once

#include <memory>

#include "vesk/aws/s3fs/stream_codec.h"

namespace vesk::aws::s3fs {

std::unique_ptr<StreamCodec> make_zlib_decompressor();

}  // namespace vesk::aws::s3fs
