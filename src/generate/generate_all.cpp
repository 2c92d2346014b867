/*
 * Wraps the config in an otherwise default request and runs it.
 */
#include "generate/driver.h"

namespace glyphmint {

int32_t generateAll(const GenerateConfig& config) {
    GenerationRequest request;
    request.config = config;
    return runGeneration(request);
}

}  // namespace glyphmint
