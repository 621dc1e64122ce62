// Sessions on the real data module: the terminal number, the expiration text in a zone with
// daylight saving, the expiry instant, the session limit, the staged gateway settings, the token
// secret and the token's size.
#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <future>
#include <optional>

#include "DataModuleFixture.h"
#include "protocol/JwtSecret.h"
#include "tests/unit/support/ScopedTimeZone.h"

namespace kelvora::protocol::testing {
namespace {

using ::kelvora::testing::ScopedTimeZone;

using std::chrono::milliseconds;

Json Parsed(const std::string& text) {
  std::optional<Json> json = ParseJson(text);
  EXPECT_TRUE(json) << text;
  return json.value_or(Json());
}

TEST(TerminalNumber, PadsOrCutsTheSectionalCodeAndThePdvNumber) {
  const struct {
    std::string_view sectional;
    int32_t pdv;
    std::string_view expected;
  } cases[] = {
      {"12", 3, "AG001203"},  {"7", 12, "AG000712"}, {"123456", 12, "AG123412"},
      {"7", 123, "AG000712"}, {"", 0, "AG000000"},   {"9999", 99, "AG999999"},
      {"áb", 1, "AG00áb01"},  // cut and padded by the library's 8-bit characters, not bytes
  };
  for (const auto& c : cases) {
    EXPECT_EQ(TDmSitef::TerminalNumber(c.sectional, c.pdv), c.expected)
        << c.sectional << " " << c.pdv;
  }
}

TEST(LocalToUTCISO8601, AppliesTheOffsetInForceAtThatLocalTime) {
  KELVORA_SKIP_WITHOUT_OWN_TIME_ZONE();
  const ScopedTimeZone zone("America/New_York");
  const auto local = [](int month, int day, int hour, int minute, int ms) {
    return *platform::TryEncodeDateTime({2025, month, day, hour, minute, 0, ms});
  };
  EXPECT_EQ(TDmSitef::LocalToUTCISO8601(local(7, 1, 8, 30, 123)), "2025-07-01T12:30:00.123Z");
  EXPECT_EQ(TDmSitef::LocalToUTCISO8601(local(1, 15, 23, 59, 999)), "2025-01-16T04:59:00.999Z");
  // 02:30 on 9 March 2025 never happened in New York: the clocks went from 02:00 to 03:00.
  EXPECT_THROW(TDmSitef::LocalToUTCISO8601(local(3, 9, 2, 30, 0)), std::runtime_error);
}

TEST_F(DataModuleTest, ExpirationIsHalfAnHourLaterInUtcWhateverTheSeason) {
  KELVORA_SKIP_WITHOUT_OWN_TIME_ZONE();
  const ScopedTimeZone zone("America/New_York");
  const struct {
    std::chrono::system_clock::time_point now;
    std::string_view expiration;
  } cases[] = {
      {July1st(), "2025-07-01T12:30:00.123Z"},
      {July1st() - std::chrono::days{181}, "2025-01-01T12:30:00.123Z"},
      // Half an hour before the clocks go forward: the session still lasts 1800 real seconds.
      {std::chrono::sys_days{std::chrono::year{2025} / 3 / 9} + std::chrono::hours{6} +
           std::chrono::minutes{45},
       "2025-03-09T07:15:00.000Z"},
  };
  for (const auto& c : cases) {
    clock_.Set(c.now);
    const std::vector<std::string> replies = Route(StartRequest(SessionToken()));
    ASSERT_EQ(replies.size(), 1u);
    const Json reply = Parsed(replies[0]);
    EXPECT_EQ(reply.value("expiration", ""), c.expiration) << replies[0];
  }
}

TEST_F(DataModuleTest, SessionStartReplyCarriesTheSessionAndTheGatewayIdentity) {
  WriteConfig("[sitef]\npdv_number=3\n");
  const std::vector<std::string> replies = Route(StartRequest(SessionToken()));
  ASSERT_EQ(replies.size(), 1u);
  const Json reply = Parsed(replies[0]);
  const std::string id = reply.value("session_uuid", "");
  EXPECT_EQ(replies[0], R"({"type":"session","status":"created","message":"Sess\u00E3o criada com )"
                        R"(sucesso.","expiration":"2025-07-01T12:30:00.123Z","session_uuid":")" +
                            id + R"(","store_code":"00000001","terminal_number":"AG001203"})");
  EXPECT_EQ(id.size(), 36u);
  EXPECT_EQ(Dm().Sessions().Count(), 1u);
}

TEST_F(DataModuleTest, SessionIsRefusedAtItsExpiryInstantAndUnknownAfterwards) {
  const std::string id = StartSession();
  const std::string request =
      WriteJson(Json::object({{"route", "/no/such/route"}, {"session_uuid", id}}));

  // A route not in the table answers nothing once its session has passed the check.
  clock_.Set(July1st() + kSessionLifetime - milliseconds(1));
  EXPECT_EQ(Route(request), std::vector<std::string>{});

  clock_.Set(July1st() + kSessionLifetime);
  EXPECT_EQ(Route(request), std::vector<std::string>{Error("Sessão expirada.")});
  EXPECT_EQ(Route(request), std::vector<std::string>{Error("Sessão inválida.")});
  EXPECT_EQ(Dm().Sessions().Count(), 0u);
}

// Sessions whose page never came back are dropped once enough have gathered; until then an
// expired session is still told it expired.
TEST_F(DataModuleTest, ExpiredSessionsAreDroppedAtEverySessionStart) {
  const std::vector<std::string> ids = {StartSession(), StartSession(), StartSession()};
  clock_.Set(July1st() + kSessionLifetime);
  const auto presenting = [](const std::string& id) {
    return WriteJson(Json::object({{"route", "/no/such/route"}, {"session_uuid", id}}));
  };
  EXPECT_EQ(Route(presenting(ids[0])), std::vector<std::string>{Error("Sessão expirada.")});
  const std::string fresh = StartSession();
  EXPECT_EQ(Dm().Sessions().Count(), 1u);
  EXPECT_EQ(Route(presenting(ids[1])), std::vector<std::string>{Error("Sessão inválida.")});
  EXPECT_EQ(Route(presenting(fresh)), std::vector<std::string>{});
}

// At [server] max_sessions the oldest session gives way to the new one, logged once a minute.
TEST_F(DataModuleTest, AtTheSessionLimitTheOldestSessionGivesWay) {
  WriteConfig("[server]\nmax_sessions=3\n");
  std::vector<std::string> ids;
  for (int i = 0; i < 5; ++i) ids.push_back(StartSession());
  EXPECT_EQ(Dm().Sessions().Count(), 3u);
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(Dm().Sessions().GetSession(ids[i]).has_value(), i >= 2) << i;
  }
  const std::string limitLine =
      "Limite de 3 sessões atingido: a sessão mais antiga sem operação em curso foi encerrada.";
  const std::vector<std::string> texts = LogTexts();
  EXPECT_EQ(std::count(texts.begin(), texts.end(), limitLine), 1);

  WriteConfig("[server]\nmax_sessions=0\n");  // not a limit: the default
  for (int i = 0; i < 5; ++i) StartSession();
  EXPECT_EQ(Dm().Sessions().Count(), 8u);
}

// The session of the operation holding the TEF component is never the one that gives way.
TEST(SessionList, TheBusySessionNeverGivesWay) {
  const auto now = July1st();
  const auto later = now + kSessionLifetime;
  const struct {
    const char* what;
    size_t limit;
    std::string busy;
    std::vector<std::string> left;
  } cases[] = {
      {"the oldest gives way", 3, "", {"b", "c", "new"}},
      {"the busy oldest stays, the next gives way", 3, "a", {"a", "c", "new"}},
      {"a busy session may leave the list one over", 1, "b", {"b", "new"}},
      {"below the limit nothing gives way", 4, "", {"a", "b", "c", "new"}},
  };
  for (const auto& c : cases) {
    TSessionList list;
    for (const char* id : {"a", "b", "c"}) list.AddItem(100, now, "", id, later, 1);
    const size_t dropped = list.AddItem(c.limit, now, c.busy, "new", later, 1);
    std::vector<std::string> left;
    for (const char* id : {"a", "b", "c", "new"}) {
      if (list.GetSession(id)) left.emplace_back(id);
    }
    EXPECT_EQ(left, c.left) << c.what;
    EXPECT_EQ(dropped, 4 - c.left.size()) << c.what;
  }
}

// A session keeps copies of its claims, so a token or claim text beyond its size is refused
// like any invalid token, with the reason in the log.
TEST_F(DataModuleTest, ATokenOrClaimTooLargeIsRefused) {
  const auto withFiller = [](size_t claims, size_t length) {
    Json json = SessionClaims();
    for (size_t i = 0; i < claims; ++i) json["note" + std::to_string(i)] = std::string(length, 'n');
    return json;
  };
  Json longUrl = SessionClaims();
  longUrl["callback_url"] = "http://127.0.0.1:9/" + std::string(kMaxClaimLength, 'p');
  const struct {
    const char* what;
    Json claims;
    std::string_view logged;  // empty: accepted
  } cases[] = {
      {"a claim of 2 KiB", withFiller(1, kMaxClaimLength), ""},
      {"a claim one byte longer", withFiller(1, kMaxClaimLength + 1),
       "Token de sessão recusado: a declaração \"note0\" passa de 2 KiB."},
      {"a long callback address", longUrl,
       "Token de sessão recusado: a declaração \"callback_url\" passa de 2 KiB."},
      {"a token just under 16 KiB", withFiller(6, 1950), ""},
      {"a token over 16 KiB", withFiller(7, 1950), "Token de sessão recusado: mais de 16 KiB."},
  };
  for (const auto& c : cases) {
    const std::string token = SessionToken(c.claims);
    const std::vector<std::string> replies = Route(StartRequest(token));
    ASSERT_EQ(replies.size(), 1u) << c.what;
    if (c.logged.empty()) {
      EXPECT_LE(token.size(), kMaxTokenLength) << c.what;
      EXPECT_TRUE(Parsed(replies[0]).contains("session_uuid")) << c.what << replies[0];
    } else {
      EXPECT_EQ(replies[0], Error("Acesso não autorizado.")) << c.what;
      EXPECT_EQ(LogTexts().back(), c.logged) << c.what;
    }
  }
}

TEST_F(DataModuleTest, SettingsReadBeforeARefusedClaimStayInEffect) {
  Json claims = SessionClaims();
  claims["sale_id"] = "0";
  claims["operator"] = "Zoë ☃";  // the snowman has no Windows-1252 character
  EXPECT_EQ(Route(StartRequest(SessionToken(claims))),
            std::vector<std::string>{Error("ID de venda não informado.")});

  const TGatewaySettings settings = Dm().GatewaySettings();
  EXPECT_TRUE(settings.ModoServico);
  EXPECT_EQ(settings.PathDLL, (base_.Path() / "dll" / "").string());
  EXPECT_EQ(settings.EnderecoIP, "10.0.0.5");
  EXPECT_EQ(settings.CodigoLoja, "00000001");
  EXPECT_EQ(settings.NumeroTerminal, "AG001200");
  EXPECT_EQ(settings.ParametrosAdicionais,
            (std::vector<std::string>{"[ParmsClient=1];", "[TipoPinPad=Ingenico;]"}));
  EXPECT_EQ(settings.Operador, "Zoë ?");
  EXPECT_EQ(settings.Restricoes, "{DevolveStringQRCode=1}");
  // The sale belongs to a session, and a refused start opens none.
  EXPECT_EQ(Dm().Sessions().Count(), 0u);
}

TEST_F(DataModuleTest, TheLatestSessionStartGovernsTheGatewayWhileEachSessionKeepsItsSale) {
  const std::string first = StartSession();
  Json claims = SessionClaims();
  claims["store_code"] = "00000002";
  claims["sale_id"] = "4822";
  claims["callback_url"] = "https://vendas.example/";
  WriteConfig("[Sitef]\nqrcode_on_pinpad=1\n");
  const std::string second = StartSession(claims);
  EXPECT_NE(first, second);

  EXPECT_EQ(Dm().GatewaySettings().CodigoLoja, "00000002");
  // qrcode_on_pinpad leaves the restriction the first start set.
  EXPECT_EQ(Dm().GatewaySettings().Restricoes, "{DevolveStringQRCode=1}");
  const TSaleData firstSale = Dm().Sessions().GetSession(first).value().Sale();
  const TSaleData secondSale = Dm().Sessions().GetSession(second).value().Sale();
  EXPECT_EQ(firstSale.Venda_Id, 4821);
  EXPECT_EQ(firstSale.Empresa_Id, 7);
  EXPECT_EQ(firstSale.CallbackURL, "http://127.0.0.1:9/api/");
  EXPECT_EQ(secondSale.Venda_Id, 4822);
  EXPECT_EQ(secondSale.CallbackURL, "https://vendas.example/");
  for (const std::string& id : {first, second}) {
    EXPECT_EQ(Route(WriteJson(Json::object({{"route", "/other"}, {"session_uuid", id}}))),
              std::vector<std::string>{});
  }
}

TEST_F(DataModuleTest, AConfiguredSecretReplacesTheBuiltInOneAndAnUnusableOneRefusesAll) {
  const std::string configured = "Q2w3E4r5T6y7U8i9O0p1A2s3D4f5G6h7";
  const struct {
    std::string ini;
    std::string_view signingSecret;
    std::string_view reply;  // empty: the session starts
    bool logged;
  } cases[] = {
      {"", tokens::kDefaultJwtSecret, "", false},
      {"[security]\njwt_secret=" + configured + "\n", configured, "", false},
      {"[Security]\nJWT_SECRET=" + configured + "\n", tokens::kDefaultJwtSecret,
       "Acesso não autorizado.", false},
      // Never the built-in key in place of a misconfigured one, nor the misconfigured text itself.
      {"[security]\njwt_secret=short\n", tokens::kDefaultJwtSecret, "Acesso não autorizado.", true},
      {"[security]\njwt_secret=short\n", "short", "Acesso não autorizado.", true},
      {"[security]\njwt_secret=Q2w3E4r5T6y7U8i9O0p1A2s3D4f5G6h-\n", tokens::kDefaultJwtSecret,
       "Acesso não autorizado.", true},
  };
  for (const auto& c : cases) {
    WriteConfig(c.ini);
    const size_t logBefore = LogTexts().size();
    const std::vector<std::string> replies =
        Route(StartRequest(SessionToken(SessionClaims(), c.signingSecret)));
    ASSERT_EQ(replies.size(), 1u) << c.ini;
    if (c.reply.empty()) {
      EXPECT_TRUE(Parsed(replies[0]).contains("session_uuid")) << c.ini << replies[0];
    } else {
      EXPECT_EQ(replies[0], Error(c.reply)) << c.ini;
    }
    const std::vector<std::string> log = LogTexts();
    EXPECT_EQ(log.size() > logBefore && log.back() == kJwtSecretInvalidLog, c.logged) << c.ini;
  }
}

TEST_F(DataModuleTest, ADisconnectDoesNotWaitForAnotherConnectionsOperation) {
  RecordingConnection payer(2), leaver(3);
  std::future<void> disconnect;
  {
    const TKoCliSiTefAccess tef = Dm().AcquireKoCliSiTef(payer);
    disconnect = std::async(std::launch::async, [&] { Dm().OnDisconnect(leaver); });
    EXPECT_EQ(disconnect.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  }
  disconnect.get();
  // Nobody in the component: the pending transactions (none here) are cancelled.
  EXPECT_NO_THROW(Dm().OnDisconnect(leaver));
}

// The sales system's address is checked before a session can point payments at it.
TEST_F(DataModuleTest, ACallbackAddressMustBeAnAbsoluteHttpAddressWithAHostAndNothingMore) {
  const struct {
    std::string_view url;
    bool accepted;
  } cases[] = {
      {"https://vendas.example/api", true},
      {"http://127.0.0.1:8081", true},
      {"HTTPS://vendas.example/a/b/", true},
      {"http://[::1]:8081/api", true},
      {"ftp://vendas.example/api", false},
      {"file:///etc/passwd", false},
      {"vendas.example/api", false},
      {"/api", false},
      {"https://", false},
      {"https:///api", false},
      {"https:\\\\vendas.example\\api", false},
      {"https://user@vendas.example/api", false},
      {"https://user:senha@vendas.example/api", false},
      {"https://vendas.example/api?x=1", false},
      {"https://vendas.example/api?", false},
      {"https://vendas.example/api#parte", false},
      {"https://vendas example/api", false},
      {"https://vendas.example/a\tb", false},
  };
  for (const auto& c : cases) {
    Json claims = SessionClaims();
    claims["callback_url"] = std::string(c.url);
    const std::vector<std::string> replies = Route(StartRequest(SessionToken(claims)));
    ASSERT_EQ(replies.size(), 1u) << c.url;
    if (c.accepted) {
      EXPECT_TRUE(Parsed(replies[0]).contains("session_uuid")) << c.url << replies[0];
    } else {
      EXPECT_EQ(replies[0], Error("URL de callback inválida.")) << c.url;
    }
  }
}

// The token's own validity period is honoured against the service's clock.
TEST_F(DataModuleTest, ATokenOutsideItsValidityPeriodIsRefused) {
  const auto now = std::chrono::duration_cast<std::chrono::seconds>(July1st().time_since_epoch());
  const struct {
    Json times;
    bool accepted;
    std::string_view logged;
  } cases[] = {
      {Json::object(), true, ""},
      {Json::object({{"nbf", now.count() - 60}, {"exp", now.count() + 60}}), true, ""},
      {Json::object({{"exp", now.count() - 1}}), false,
       "Token de sessão recusado: expirado (exp)."},
      {Json::object({{"nbf", now.count() + 60}}), false,
       "Token de sessão recusado: ainda não válido (nbf)."},
      {Json::object({{"exp", std::to_string(now.count() + 60)}}), false,
       "Token de sessão recusado: exp ou nbf não numérico."},
  };
  for (const auto& c : cases) {
    Json claims = SessionClaims();
    for (const auto& [key, value] : c.times.items()) claims[key] = value;
    const std::vector<std::string> replies = Route(StartRequest(SessionToken(claims)));
    ASSERT_EQ(replies.size(), 1u) << c.times;
    if (c.accepted) {
      EXPECT_TRUE(Parsed(replies[0]).contains("session_uuid")) << c.times << replies[0];
    } else {
      EXPECT_EQ(replies[0], Error("Acesso não autorizado.")) << c.times;
      EXPECT_EQ(LogTexts().back(), c.logged) << c.times;
    }
  }
}

// Every service start tells the installation whether its tokens can be forged by any copy of the
// program, or cannot be verified at all.
TEST_F(DataModuleTest, TheServiceStartLogsWhichTokenKeyIsInForce) {
  const struct {
    std::string ini;
    std::vector<std::string> logged;
  } cases[] = {
      {"", {std::string(kJwtSecretDefaultStartLog), std::string(kJwtSecretDefaultSignatureLog)}},
      {"[security]\njwt_secret=\n",
       {std::string(kJwtSecretDefaultStartLog), std::string(kJwtSecretDefaultSignatureLog)}},
      {"[security]\njwt_secret=Q2w3E4r5T6y7U8i9O0p1A2s3D4f5G6h7\n", {}},
      {"[security]\njwt_secret=Q2w3E4r5T6y7U8i9O0p1A2s3D4f5G6h\n",
       {std::string(kJwtSecretInvalidStartLog)}},
  };
  for (const auto& c : cases) {
    WriteConfig(c.ini);
    const size_t before = LogTexts().size();
    Dm().OnServiceStart();
    const std::vector<std::string> log = LogTexts();
    EXPECT_EQ(std::vector<std::string>(log.begin() + static_cast<std::ptrdiff_t>(before), log.end()),
              c.logged)
        << c.ini;
  }
}

}  // namespace
}  // namespace kelvora::protocol::testing
