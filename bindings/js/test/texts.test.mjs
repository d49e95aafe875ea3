// texts.test.mjs - texts cross the module as UTF-8 with the library's policies for
// characters Windows-1252 cannot hold, and every one of its 256 bytes reads back.
import { test } from "node:test";
import assert from "node:assert/strict";
import { cp1252, loadPackage, noPackage } from "./support.mjs";

const qfPackage = await loadPackage();
const skip = !qfPackage && noPackage;
const options = { creator: "ABCD", type: "DATA", name: "Texts", date: 1700000000 };

test("the policies for a character Windows-1252 lacks", { skip }, async (t) => {
  const qf = await qfPackage.init();
  const { TextError } = qfPackage;
  // errors, what "Łódź in Zürich" is stored as, how many characters were replaced
  const cases = [
    ["replace", "?ód? in Zürich", 2],
    ["transliterate", "Lódz in Zürich", 2],
  ];
  for (const [errors, stored, replaced] of cases) {
    await t.test(errors, () => {
      const built = qf.build({ ...options, errors }, [{ city: "Łódź in Zürich" }]);
      assert.equal(built.replaced, replaced);
      const db = qf.load(built.pdb);
      try {
        assert.equal(db.records[0].city, stored);
      } finally {
        db.close();
      }
    });
  }
  await t.test("refuse (the default) names the character and where it stands", () => {
    assert.throws(() => qf.build(options, [{ city: "Zürich Łódź" }]), (e) => {
      assert.ok(e instanceof TextError, e.constructor.name);
      assert.equal(e.code, 38);
      assert.match(e.text, /U\+0141/);
      assert.match(e.message, /record 1, field "city"/);
      return true;
    });
  });
  await t.test("a refused field name", () => {
    assert.throws(() => qf.build(options, [{ "Łuk": 1 }]), (e) => e instanceof TextError && e.code === 38);
  });
  await t.test("a lone surrogate is not well-formed UTF-8, in every policy", () => {
    for (const text of ["a\uD800b", "a\uDC00", "\uD800"])
      assert.throws(() => qf.build({ ...options, errors: "replace" }, [{ city: text }]),
                    (e) => e instanceof TextError && e.code === 39, JSON.stringify(text));
    const paired = qf.build({ ...options, errors: "replace" }, [{ city: "a\uD83D\uDE00b" }]);
    assert.equal(paired.replaced, 1);
  });
  await t.test("an unknown policy", () => {
    assert.throws(() => qf.build({ ...options, errors: "drop" }, [{ city: "x" }]), qfPackage.ArgumentError);
  });
});

test("every Windows-1252 byte reads back as the character it stands for", { skip }, async () => {
  const qf = await qfPackage.init();
  const all = cp1252(Array.from({ length: 255 }, (_, i) => i + 1));
  const built = qf.build(options, [{ text: all, ["Größe"]: "€" }]);
  const db = qf.load(built.pdb);
  try {
    assert.deepEqual(db.fields.map((f) => [f.name, f.kind]), [["text", "text"], ["größe", "text"]]);
    assert.equal(db.records[0].text, all);
    assert.equal(db.records[0]["größe"], "€");
    // The bytes in the file are Windows-1252, one a character: "€" is 0x80.
    const at = built.pdb.lastIndexOf(0x80);
    assert.ok(at > 0 && built.pdb[at - 1] === 2, "the euro sign is stored as the one byte 0x80");
  } finally {
    db.close();
  }
});
