// Parses every [input, base] pair of `cases` (a JSON text) with the engine's own URL parser.
// Each answer is null where the constructor throws, else the parts the navigation policy reads.
const answers = JSON.parse(cases).map(([input, base]) => {
  try {
    const parsed = base === null ? new URL(input) : new URL(input, base);
    return {
      href: parsed.href,
      protocol: parsed.protocol,
      host: parsed.host,
      hostname: parsed.hostname,
      port: parsed.port,
      origin: parsed.origin,
    };
  } catch (error) {
    return null;
  }
});
return JSON.stringify(answers);
