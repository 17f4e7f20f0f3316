/*
 * Holds the Swift SDK's fixed support source as one raw string, to be emitted unchanged beside the
 * generated code. Its JSON value enum decodes by trying each kind in turn. Its error type carries
 * the status and body of a non-2xx answer. Its request sender builds a URLRequest from a path,
 * query, headers, cookies and a body, sends it, and hands back the response data. Generated
 * methods call send, then decode the result with the shared JSON helpers.
 */
#pragma once
// The Swift SDK's fixed support file: JSON values, the error type, and the request sender.

namespace devservice {

inline constexpr const char* kSwiftSupport = R"swift(import Foundation
#if canImport(FoundationNetworking)
import FoundationNetworking
#endif

/// Any JSON value, for schemas that the definition leaves open.
public enum JSONValue: Codable, Equatable {
    case null
    case bool(Bool)
    case number(Double)
    case string(String)
    case array([JSONValue])
    case object([String: JSONValue])

    public init(from decoder: Decoder) throws {
        let container = try decoder.singleValueContainer()
        if container.decodeNil() {
            self = .null
        } else if let value = try? container.decode(Bool.self) {
            self = .bool(value)
        } else if let value = try? container.decode(Double.self) {
            self = .number(value)
        } else if let value = try? container.decode(String.self) {
            self = .string(value)
        } else if let value = try? container.decode([JSONValue].self) {
            self = .array(value)
        } else {
            self = .object(try container.decode([String: JSONValue].self))
        }
    }

    public func encode(to encoder: Encoder) throws {
        var container = encoder.singleValueContainer()
        switch self {
        case .null: try container.encodeNil()
        case .bool(let value): try container.encode(value)
        case .number(let value): try container.encode(value)
        case .string(let value): try container.encode(value)
        case .array(let value): try container.encode(value)
        case .object(let value): try container.encode(value)
        }
    }
}

/// A call that the server answered with a status outside 200-299.
public struct APIError: Error {
    public let statusCode: Int
    public let body: Data
}

struct APIRequest {
    var method: String
    var path: String
    var query: [URLQueryItem] = []
    var headers: [String: String] = [:]
    var cookies: [String] = []
    var form: [URLQueryItem] = []
    var body: Data? = nil
    var contentType: String = "application/json"
}

enum APISupport {
    static func send(_ request: APIRequest, baseURL: URL, session: URLSession,
                     headers: [String: String]) async throws -> Data {
        var base = baseURL.absoluteString
        if base.hasSuffix("/") { base.removeLast() }
        guard var components = URLComponents(string: base + request.path) else { throw URLError(.badURL) }
        if !request.query.isEmpty { components.queryItems = (components.queryItems ?? []) + request.query }
        guard let url = components.url else { throw URLError(.badURL) }
        var urlRequest = URLRequest(url: url)
        urlRequest.httpMethod = request.method
        urlRequest.setValue("application/json", forHTTPHeaderField: "Accept")
        for (name, value) in headers { urlRequest.setValue(value, forHTTPHeaderField: name) }
        for (name, value) in request.headers { urlRequest.setValue(value, forHTTPHeaderField: name) }
        if !request.cookies.isEmpty {
            urlRequest.setValue(request.cookies.joined(separator: "; "), forHTTPHeaderField: "Cookie")
        }
        if !request.form.isEmpty {
            var form = URLComponents()
            form.queryItems = request.form
            urlRequest.httpBody = Data((form.percentEncodedQuery ?? "").utf8)
            urlRequest.setValue("application/x-www-form-urlencoded", forHTTPHeaderField: "Content-Type")
        } else if let body = request.body {
            urlRequest.httpBody = body
            urlRequest.setValue(request.contentType, forHTTPHeaderField: "Content-Type")
        }
        return try await withCheckedThrowingContinuation { continuation in
            session.dataTask(with: urlRequest) { data, response, error in
                if let error = error {
                    continuation.resume(throwing: error)
                    return
                }
                let status = (response as? HTTPURLResponse)?.statusCode ?? 0
                guard (200..<300).contains(status) else {
                    continuation.resume(throwing: APIError(statusCode: status, body: data ?? Data()))
                    return
                }
                continuation.resume(returning: data ?? Data())
            }.resume()
        }
    }

    static func pathSegment(_ text: String) -> String {
        var allowed = CharacterSet.urlPathAllowed
        allowed.remove(charactersIn: "/")
        return text.addingPercentEncoding(withAllowedCharacters: allowed) ?? text
    }

    static func encode<T: Encodable>(_ value: T) throws -> Data {
        try JSONEncoder().encode(value)
    }

    static func decode<T: Decodable>(_ type: T.Type, from data: Data) throws -> T {
        try JSONDecoder().decode(type, from: data)
    }

    static func jsonText<T: Encodable>(_ value: T) throws -> String {
        String(decoding: try JSONEncoder().encode(value), as: UTF8.self)
    }
}
)swift";

}  // namespace devservice
