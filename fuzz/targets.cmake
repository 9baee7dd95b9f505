# The fuzz targets: one line each. A target NAME is the file
# fuzz/targets/NAME.cpp; LIBS are what it links; DICT names a dictionary in
# fuzz/dicts/. Its kept inputs live in fuzz/seeds/NAME/ (starting corpus) and
# fuzz/regressions/NAME/ (inputs that once showed a fault); the unit test
# fuzz_NAME replays both with the normal build. docs/fuzzing.md explains.
quelta_fuzz_target(tunneld_config LIBS quelta_tunneld_core DICT wireguard.dict)
quelta_fuzz_target(tunneld_request LIBS quelta_tunneld_core DICT json.dict)
quelta_fuzz_target(tunneld_wg_show LIBS quelta_tunneld_core DICT wireguard.dict)
quelta_fuzz_target(client_session LIBS quelta_client DICT json.dict)
quelta_fuzz_target(client_account_status LIBS quelta_client DICT json.dict)
quelta_fuzz_target(veldra_countries LIBS quelta_client DICT json.dict)
quelta_fuzz_target(veldra_conf LIBS quelta_client DICT json.dict)
quelta_fuzz_target(ip_echo LIBS quelta_client DICT json.dict)
quelta_fuzz_target(zorvik_status LIBS quelta_client DICT json.dict)
quelta_fuzz_target(tickets LIBS quelta_client DICT json.dict)
quelta_fuzz_target(wg_conf_text LIBS quelta_client DICT wireguard.dict)
quelta_fuzz_target(tunnel_conf LIBS quelta_client DICT wireguard.dict)
quelta_fuzz_target(prefs_journal LIBS quelta_client)
quelta_fuzz_target(tunnel_log LIBS quelta_client DICT json.dict)
quelta_fuzz_target(i18n LIBS quelta_client DICT json.dict)
quelta_fuzz_target(quelta_records LIBS quelta_client DICT json.dict)
quelta_fuzz_target(quelta_server LIBS quelta_client DICT json.dict)
quelta_fuzz_target(invited_conf LIBS quelta_client DICT json.dict)
quelta_fuzz_target(http_response LIBS quelta_client DICT http.dict)
