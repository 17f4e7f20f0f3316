// The one place where the records' JSON decoding and encoding are compiled; the headers declare
// them extern for every other file.
#include "plugin/models/cloud_foundry.hpp"
#include "plugin/models/sdk_gen.hpp"

#define SDKGEN_MODEL_COMPILE(Record) SDKGEN_JSON_CODEC(, plugin::models::Record);
SDKGEN_CLOUD_FOUNDRY_RECORDS(SDKGEN_MODEL_COMPILE)
SDKGEN_SDK_GEN_RECORDS(SDKGEN_MODEL_COMPILE)
