// Records exchanged with the SDK generation and validation service, with their JSON bindings.
#pragma once

#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "plugin/models/binding.hpp"

namespace plugin::models {

// Generation options; the service gets an empty object.
struct Options {};

// The body of a generation request that names the definition by URL.
struct SdkGeneratorJobDescriptor {
  std::string Name;
  plugin::models::Options Options;  // always empty
  std::string OpenAPIURL;
};

struct SdkGenJob {
  std::string ID;
  std::string URL;  // absolute URL of the finished archive
  std::string Docs;
};

struct Error {
  std::string Code;
  std::string Field;
  std::string Message;
  std::string Resource;
};

// The answer to a generation request.
struct SdkGenResponse {
  std::string Start;
  std::string Message;
  SdkGenJob Job;
  std::vector<Error> Errors;
};

struct Message {
  std::string Message;
};

// The answer to a job status request.
struct JobStatusResponse {
  std::vector<Message> Messages;
  std::string Status;  // NOT_STARTED, VALIDATING_SPEC, RUNNING, FINISHED, FAILED, VALIDATION_FAILED, NONEXISTENT
};

struct ValidateError {
  std::string Path;
  std::string Keyword;
};

struct Warning {
  std::string Message;
};

// Findings of a validation; re-encoded for display, where an absent list shows as null.
struct Details {
  std::optional<std::vector<ValidateError>> Errors;
  std::optional<std::vector<Warning>> Warnings;
};

// The answer to a validation request.
struct OpenAPIValidatorResponse {
  std::string Status;  // "PASS" when valid
  plugin::models::Details Details;
};

// The service's error body.
struct SdkGenErrorResponse {
  std::string Message;
  std::string CFInstance;
};

struct ParseError {
  std::string Code;
  std::string Field;
  std::string Message;
  std::string Resource;
};

// The service's error body for status 400.
struct SdkGenParseError {
  std::string Message;
  std::string CFInstance;
  std::vector<ParseError> Errors;
};

}  // namespace plugin::models

namespace support::json {

SDKGEN_MODEL_BINDING(Options);
SDKGEN_MODEL_BINDING(SdkGeneratorJobDescriptor, Field{"name", &R::Name}, Field{"options", &R::Options},
                     Field{"swaggerUrl", &R::OpenAPIURL});
SDKGEN_MODEL_BINDING(SdkGenJob, Field{"id", &R::ID}, Field{"url", &R::URL}, Field{"docs", &R::Docs});
SDKGEN_MODEL_BINDING(Error, Field{"code", &R::Code}, Field{"field", &R::Field}, Field{"message", &R::Message},
                     Field{"resource", &R::Resource});
SDKGEN_MODEL_BINDING(SdkGenResponse, Field{"start", &R::Start}, Field{"message", &R::Message},
                     Field{"job", &R::Job}, Field{"errors", &R::Errors});
SDKGEN_MODEL_BINDING(Message, Field{"message", &R::Message});
SDKGEN_MODEL_BINDING(JobStatusResponse, Field{"messages", &R::Messages}, Field{"status", &R::Status});
SDKGEN_MODEL_BINDING(ValidateError, Field{"path", &R::Path}, Field{"keyword", &R::Keyword});
SDKGEN_MODEL_BINDING(Warning, Field{"message", &R::Message});
SDKGEN_MODEL_BINDING(Details, Field{"errors", &R::Errors}, Field{"warnings", &R::Warnings});
SDKGEN_MODEL_BINDING(OpenAPIValidatorResponse, Field{"status", &R::Status}, Field{"details", &R::Details});
SDKGEN_MODEL_BINDING(SdkGenErrorResponse, Field{"message", &R::Message}, Field{"cfInstance", &R::CFInstance});
SDKGEN_MODEL_BINDING(ParseError, Field{"code", &R::Code}, Field{"field", &R::Field}, Field{"message", &R::Message},
                     Field{"resource", &R::Resource});
SDKGEN_MODEL_BINDING(SdkGenParseError, Field{"message", &R::Message}, Field{"cfInstance", &R::CFInstance},
                     Field{"errors", &R::Errors});

}  // namespace support::json

// Every record above; their decoding and encoding are compiled in bindings.cpp.
#define SDKGEN_SDK_GEN_RECORDS(X) \
  X(Options) \
  X(SdkGeneratorJobDescriptor) \
  X(SdkGenJob) \
  X(Error) \
  X(SdkGenResponse) \
  X(Message) \
  X(JobStatusResponse) \
  X(ValidateError) \
  X(Warning) \
  X(Details) \
  X(OpenAPIValidatorResponse) \
  X(SdkGenErrorResponse) \
  X(ParseError) \
  X(SdkGenParseError)
SDKGEN_SDK_GEN_RECORDS(SDKGEN_MODEL_EXTERN)
