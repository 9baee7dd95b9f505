# Where a build's time went, from its .ninja_log (start end mtime output hash;
# one command with several outputs has one line per output, same start and end).
NR > 1 {
  key = $1 " " $2; if (seen[key]++) next
  d = ($2 - $1) / 1000; n = $4
  if (n ~ /autogen\/timestamp$|_autogen$|autogen\/mocs_compilation\.cpp$/) k = "moc (automoc steps)"
  else if (n ~ /mocs_compilation\.cpp\.o$/) k = "compile of moc output"
  else if (n ~ /qrc_|rcc\//) k = "rcc"
  else if (n ~ /\.gch$|cmake_pch/) k = "precompiled headers"
  else if (n ~ /\.o$/ && n ~ /^(tests|devserver\/tests)\/|quelta_tests\.dir/) k = "compile: tests"
  else if (n ~ /\.o$/) k = "compile: product (client, helper, back end, tools)"
  else if (n ~ /\.a$/) k = "static libraries"
  else if (n ~ /^tests\/|quelta_tests$|devserver\/tests\//) { k = "link: test and bench programs"; links++ }
  else k = "link: product programs and other"
  s[k] += d; c[k]++; total += d; steps++
}
END {
  for (k in s) printf "  %-52s %4d steps %7.0f s (%2.0f%%)\n", k, c[k], s[k], 100 * s[k] / total
  printf "  %-52s %4d steps %7.0f s (sum of step times; ninja runs 4 at once on 2 cores)\n", "all", steps, total
}
